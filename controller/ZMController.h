#pragma once

#include "IController.h"

// The product controller: version 2.0.3, the product settings, the kernel,
// the patch manager with its Default patch, the start of the audio manager,
// the following of the host's tempo and the host state
// {"selectedPatch": <the current patch>}.
class ZMController : public IController
{
    Q_OBJECT

public:
    ZMController(QObject* parent, int hostType);

    // Any thread: the state text holds, {"selectedPatch": <preset>} and no
    // other member, when its preset keeps to the caps of a bank's preset (a
    // bank file holding it alone); else an empty object.
    QJsonObject stateFromText(const QByteArray& text) const override;

public slots:
    void setState(QJsonObject data) override;

protected:
    QJsonObject currentState() override;

private slots:
    // GUI thread, every 16 ms: gives the kernel the host's tempo and keeps the
    // state snapshot current.
    void hostStateChanged();

private:
    IPatch* createDefaultPatch();
};
