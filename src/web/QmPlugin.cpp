/*
 * Ties plugins to a screen: the manager keeps them in order of installation, and removeAll cuts
 * each one's link to the screen before letting it go.
 */
#include "web/QmPlugin.h"

#include "foundation/QmLogger.h"
#include "web/VueBaseScreen.h"

QmPlugin::QmPlugin(QString name, VueBaseScreen *context) : m_name(std::move(name)), m_context(context) { }

VueBaseScreen *QmPlugin::context() const
{
    // Null after detach() or once the screen is destroyed, since QPointer clears itself.
    return static_cast<VueBaseScreen *>(m_context.data());
}

QmPluginManager::~QmPluginManager()
{
    qmLog().debug(QStringLiteral("#deinit QmPluginManager"));
    removeAll();
}

bool QmPluginManager::setupPlugin(std::shared_ptr<QmPlugin> plugin)
{
    for (const auto &p : m_plugins)
        if (p->name() == plugin->name()) {
            qmLog().warning(QStringLiteral("Plugin %1 is already registered.").arg(plugin->name()));
            return false;
        }
    m_plugins.push_back(plugin);
    plugin->setupPlugin();
    return true;
}

void QmPluginManager::removeAll()
{
    for (const auto &p : m_plugins)
        p->detach();
    m_plugins.clear();
}
