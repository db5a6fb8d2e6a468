/*
 * Turns a panel's name into a new panel through exact, case-sensitive comparison, creating it
 * without a parent widget, so that the caller owns it until it gets a parent, and handing the
 * library to its constructor.
 */
#include "viewer/info/ZEInfoPanels.h"

#include "viewer/info/ZEInfoBank.h"
#include "viewer/info/ZEInfoSimplePanels.h"
#include "viewer/info/ZEInfoValuePanels.h"

QmInfoPanel *qmMakeInfoPanel(const QString &name, QObject *library)
{
    if (name == QLatin1String("ZEInfoInOutDoc"))
        return new ZEInfoInOutDoc(nullptr, library);
    if (name == QLatin1String("InfoReference"))
        return new InfoReference(nullptr, library);
    if (name == QLatin1String("ZEInfoTitle"))
        return new ZEInfoTitle(nullptr, library);
    if (name == QLatin1String("ZEInfoNotes"))
        return new ZEInfoNotes(nullptr, library);
    if (name == QLatin1String("ZEInfoID"))
        return new ZEInfoID(nullptr, library);
    if (name == QLatin1String("ZEInfoDebug"))
        return new ZEInfoDebug(nullptr, library);
    if (name == QLatin1String("InfoDate"))
        return new InfoDate(nullptr, library);
    if (name == QLatin1String("InfoPayment"))
        return new InfoPayment(nullptr, library);
    if (name == QLatin1String("ZEInfoContact"))
        return new ZEInfoContact(nullptr, library);
    if (name == QLatin1String("ZEInfoCategory"))
        return new ZEInfoCategory(nullptr, library);
    if (name == QLatin1String("ZEInfoTags"))
        return new ZEInfoTags(nullptr, library);
    if (name == QLatin1String("ZEInfoGross"))
        return new ZEInfoGross(nullptr, library);
    if (name == QLatin1String("ZEInfoTaxValues"))
        return new ZEInfoTaxValues(nullptr, library);
    if (name == QLatin1String("ZEInfoBank"))
        return new ZEInfoBank(nullptr, library);
    // Any other name ends here, "zeinfogross" in lower case too, so the caller has to test the
    // result. A new panel class needs its own branch above before it can be made by name.
    return nullptr;
}
