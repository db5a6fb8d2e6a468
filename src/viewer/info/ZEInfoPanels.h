#pragma once

#include <QObject>
#include <QString>

class QmInfoPanel;

// The info sidebar's panels by name ("ZEInfoGross"); nullptr for a name without a panel.
QmInfoPanel *qmMakeInfoPanel(const QString &name, QObject *library);
