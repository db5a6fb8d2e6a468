#include "library/ui/ZELibraryUi.h"

#include "library/QmLibraryErrors.h"
#include "library/QmLibraryTexts.h"
#include "library/QmLoadingStatus.h"
#include "library/ui/QmTagsTransformer.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "uikit/ZELocalization.h"

#include <QDateTime>
#include <QLocale>

static void initLibraryUiResources()
{
    Q_INIT_RESOURCE(library_ui);
}

void qmInstallLibraryUi()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    initLibraryUiResources();
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(
            language, ZELocalization::readTableFile(QStringLiteral(":/library/translations/%1.json").arg(language)));
    // The library's texts come from the key tables, in the user's language.
    qmSetLibraryLocalizer([](const QString &key) { return ZELocalization::localizedString(key); });
    // What the library cannot recover from reaches the user in the error alert.
    qmSetLibraryErrorHandler([](const std::exception &error) { qmShowErrorAlert(error); });
    QmLoadingStatus::shared(); // made on the GUI thread, so it lives there
    ZEValueTransformer::setValueTransformer(std::make_shared<QmTagsTransformer>(), QStringLiteral("QmTagsTransformer"));
    ZEValueTransformer::setValueTransformer(
        std::make_shared<QmDateTimeTransformer>(), QStringLiteral("QmDateTimeTransformer"));
}

QVariant QmDateTimeTransformer::transformedValue(const QVariant &value) const
{
    QDateTime date;
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        date = value.toDateTime();
    else if (value.metaType() == QMetaType::fromType<QDate>())
        date = value.toDate().startOfDay();
    if (!date.isValid())
        return {};
    const QLocale locale;
    return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
}
