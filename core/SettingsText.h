#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

// The settings file's text, read into and written from QSettings' map of
// keys: the INI text of QSettings' own INI format (sections, key and value
// escapes, quoted parts, lists, and the "@" forms of typed values), so that
// a file written by either reads the same in the other.
//
// The reader yields only the value types the product stores (see
// SettingsPayload); a value of any other form is left out and its key
// reported. The writer writes what QSettings' INI writer writes for the same
// map, byte for byte, for keys it did not read from a file (it orders them by
// section and key).
//
// No caps here: the caller bounds the text (ISettingsFile). Plain functions
// without state; any thread.
namespace SettingsText {

// How many "key=value" lines the text holds; counts stop past limit.
int countEntries(const QByteArray& text, int limit);

// Reads text into map. Keys are in the form QSettings looks them up in
// ("section/key", the bare key in [General], no "/" at either end or
// doubled). Values the product never stores are left out of map and their
// keys appended to unreadable (when given).
void read(const QByteArray& text, QSettings::SettingsMap& map, QStringList* unreadable = nullptr);

// The text of map. Values of types the product never stores are left out and
// their keys appended to skipped (when given).
QByteArray write(const QSettings::SettingsMap& map, QStringList* skipped = nullptr);

// The text one value takes after its "=" (stored types only).
QByteArray valueText(const QVariant& value);

} // namespace SettingsText
