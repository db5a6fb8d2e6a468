#include "viewer/info/ZEInfoPanels.h"

#include "viewer/info/ZEInfoSimplePanels.h"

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
    return nullptr;
}
