#include "settings/app/QmSettingsHelpers.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/library/QmSettingsBinding.h"
#include "settings/library/QmSettingsRecord.h"
#include "uikit/ZELocalization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace qmsettings
{
QLabel *explanation(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(qmLocalized(key), parent);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSize(std::max(8, small.pointSize() - 2));
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QCheckBox *toggle(const QString &key, const QString &objectName, QmObservedDefaults *values, std::function<bool()> read,
    std::function<void(bool)> write, const QString &defaultsKey, QWidget *parent)
{
    auto *box = new QCheckBox(qmLocalized(key), parent);
    box->setObjectName(objectName);
    qmBindSwitch(box, values, { defaultsKey }, std::move(read), std::move(write));
    return box;
}

QFormLayout *container(QWidget *screen)
{
    auto *outer = new QVBoxLayout(screen);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto *holder = new QWidget(screen);
    holder->setMaximumWidth(600 + 200);
    holder->setLayout(form);
    outer->addWidget(holder, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return form;
}
} // namespace qmsettings
