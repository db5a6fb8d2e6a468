#pragma once

#include "uikit/QmViewController.h"

// The detail area of one selected document (filled in by the next step).
class ZEPDFDetailViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEPDFDetailViewController(QWidget *parent = nullptr, QObject *library = nullptr);
};
