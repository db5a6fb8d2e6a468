#include "settings/app/OcrScreen.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "settings/app/QmSettingsHelpers.h"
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

using namespace qmsettings;

OcrScreen::OcrScreen(QmDefaults &defaults, QStringList languages, QWidget *parent)
    : QWidget(parent)
    , m_defaults(new QmObservedDefaults(defaults, this))
    , m_languages(languages.isEmpty() ? QStringList { defaultVisionLanguage } : std::move(languages))
{
    QmDefaults *d = &defaults;
    QFormLayout *form = container(this);
    auto *language = new QComboBox(this);
    language->setObjectName(QmDefaultsKey::VisionLanguage);
    for (const QString &code : m_languages)
        language->addItem(languageTitle(code), code);
    // A stored code that is not offered stays stored: nothing is selected until the user picks one.
    qmBindChoice(language, m_defaults, { QmDefaultsKey::VisionLanguage }, [d] { return QVariant(d->visionLanguage()); },
        [d](const QVariant &v) { d->setVisionLanguage(v.toString()); });
    form->addRow(qmLocalized(QStringLiteral("g.ocr.sectionLanguage")), language);
    auto *options = new QWidget(this);
    auto *optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->addWidget(toggle(QStringLiteral("g.ocr.guessLanguage"), QmDefaultsKey::VisionGuessLanguage, m_defaults,
        [d] { return d->visionGuessLanguage(); }, [d](bool on) { d->setVisionGuessLanguage(on); },
        QmDefaultsKey::VisionGuessLanguage, options));
    optionsLayout->addWidget(toggle(QStringLiteral("g.ocr.bestRecognition"), QmDefaultsKey::VisionBest, m_defaults,
        [d] { return d->visionBestRecognition(); }, [d](bool on) { d->setVisionBestRecognition(on); },
        QmDefaultsKey::VisionBest, options));
    optionsLayout->addWidget(toggle(QStringLiteral("g.ocr.languageCorrection"), QmDefaultsKey::VisionLangCorrection,
        m_defaults, [d] { return d->visionLanguageCorrection(); }, [d](bool on) { d->setVisionLanguageCorrection(on); },
        QmDefaultsKey::VisionLangCorrection, options));
    form->addRow(qmLocalized(QStringLiteral("g.ocr.sectionOptions")), options);
}

QString OcrScreen::languageTitle(const QString &code)
{
    const QString c = code.isEmpty() ? defaultVisionLanguage : code;
    const QString own = ZELocalization::localizedString(QStringLiteral("vision_") + c);
    if (!own.isNull())
        return own;
    const QLocale locale(QString(c).replace(QLatin1Char('-'), QLatin1Char('_')));
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QStringLiteral("English");
    const QString name = QLocale::languageToString(locale.language());
    return name.isEmpty() ? QStringLiteral("English") : name;
}
