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
    // Wrapped text in a form needs a width to measure its height against.
    label->setMinimumWidth(360);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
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
    outer->setContentsMargins(24, 16, 24, 16);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setVerticalSpacing(14);
    outer->addLayout(form);
    outer->addStretch(1);
    return form;
}
} // namespace qmsettings
