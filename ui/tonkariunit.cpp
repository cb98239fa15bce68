#include "tonkariunit.h"

TTonkariForm::TTonkariForm(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tonkari 1.0"));
    setFixedSize(474, 548);
}
