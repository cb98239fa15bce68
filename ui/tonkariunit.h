#pragma once

#include "batchdriver.h"
#include "windowoperations.h"

#include <QWidget>

// The program's one window. (Placeholder until the full window lands.)
class TTonkariForm : public QWidget
{
    Q_OBJECT

public:
    explicit TTonkariForm(QWidget *parent = nullptr);
};
