#pragma once

#include <QByteArray>
#include <QVariant>

// The payload of a settings value's "@Variant(...)" form: one QVariant in
// QDataStream's form of stream version Qt 4.0 (big-endian; its type id, then
// the value). Only the types the product stores are read and written: maps,
// lists, texts, string lists, byte arrays, characters, numbers and truth
// values, nested at most kMaxDepth deep. Reading never goes through Qt's
// variant stream, whose readers trust the counts they read.
//
// Plain functions; any thread.
namespace SettingsPayload {

// Maps and lists nest at most this deep.
constexpr int kMaxDepth = 32;

// True when value and everything in it is of a type the payload holds.
bool isStorable(const QVariant& value);

// Decodes the payload; false when it does not hold one value of the stored
// types (bytes after that value are ignored, as QSettings ignores them).
bool decode(const QByteArray& payload, QVariant& value);

// The payload of a storable value.
QByteArray encode(const QVariant& value);

} // namespace SettingsPayload
