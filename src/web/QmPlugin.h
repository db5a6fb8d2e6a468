#pragma once

// Plugins: the native services a web page may use, each registering REST works on its screen's
// router and commands on its bridge. A plugin holds its screen weakly (the screen owns the
// manager, the manager the plugins); its works hold the plugin weakly, so a work that runs after
// the screen went finds no context and answers as its plugin says for that case.
//
// GUI thread: installation, set-up, detaching. Works run on the router's threads.

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class VueBaseScreen;

class QmPlugin : public std::enable_shared_from_this<QmPlugin>
{
public:
    QmPlugin(QString name, VueBaseScreen *context);
    virtual ~QmPlugin() = default;

    const QString &name() const { return m_name; }
    VueBaseScreen *context() const;
    // Registers the plugin's works and commands; run once by the manager.
    virtual void setupPlugin() { }
    virtual void detach() { m_context = nullptr; }

protected:
    template <typename Self> std::weak_ptr<Self> weakSelf()
    {
        return std::static_pointer_cast<Self>(shared_from_this());
    }

private:
    QString m_name;
    QPointer<QObject> m_context; // a VueBaseScreen
};

class QmPluginManager
{
public:
    QmPluginManager() = default;
    ~QmPluginManager();
    QmPluginManager(const QmPluginManager &) = delete;
    QmPluginManager &operator=(const QmPluginManager &) = delete;

    // Adds and sets up the plugin unless one of the same name is installed (logged, refused).
    // Answers whether it was installed.
    bool setupPlugin(std::shared_ptr<QmPlugin> plugin);
    // Detaches every plugin and empties the list.
    void removeAll();
    const std::vector<std::shared_ptr<QmPlugin>> &plugins() const { return m_plugins; }

private:
    std::vector<std::shared_ptr<QmPlugin>> m_plugins;
};
