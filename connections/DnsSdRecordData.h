#pragma once

#include <QByteArray>
#include <QString>

// Readers for the data of DNS records that the DNS-SD API hands over as it
// came from the network (untrusted).

struct ServiceLocation
{
    // The target host's name in the escaped text form the DNS-SD API takes
    // (labels joined by dots, ending with one).
    QString host;
    quint16 port = 0;
};

// Reads the data of a service (SRV) record: priority, weight, port and the
// target host's name as uncompressed labels. False for data that is short,
// carries anything after the name, a compressed or overlong name, or the
// root name (which says the service is not offered).
bool readServiceRecord(const QByteArray& data, ServiceLocation* location);
