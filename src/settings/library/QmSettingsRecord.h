#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class BaseSchema;
class QmDefaults;
class QmManagedObjectContext;
struct QmDidSave;
struct QmObjectsDidChange;

// Values by key with a change signal, for the two-way bindings of the settings screens: a
// library's settings record (QmSettingsRecord) or the application defaults (QmObservedDefaults).
// GUI thread.
class QmObservedValues : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QVariant value(const QString &key) const = 0;
    // Stores at once; an invalid value clears the key.
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    // Whether there is anything to read and write (a record in an attached context).
    virtual bool isAvailable() const { return true; }

Q_SIGNALS:
    // `key` may have a new value; an empty key: any key may (the record was fetched again).
    void valueChanged(const QString &key);
};

// One settings record of an open library, observed: the shared record (SettingsSchema, keys
// "s...") or this device's (LocalSchema, keys "l..."). Every change of one of its attributes in
// the main context is announced per key: this program's own writes, another window's, and the
// other devices' changes that the sync engine applies (remote saves). Writes are tracked sets on
// the main context without a save; the sync engine turns them into a transaction.
//
// The record is looked up on each access (found or made by qmSingleton), so a context that is
// reset keeps working; once the context is gone or detached there is nothing to read (invalid
// values) and writes are dropped. Main context and GUI thread only.
class QmSettingsRecord : public QmObservedValues
{
    Q_OBJECT
public:
    enum class Kind { shared, local };
    QmSettingsRecord(QmManagedObjectContext *moc, Kind kind, QObject *parent = nullptr);
    ~QmSettingsRecord() override;

    Kind kind() const { return m_kind; }
    QmManagedObjectContext *context() const;
    // The record, null without an attached context.
    BaseSchema *record() const;
    bool isAvailable() const override { return record() != nullptr; }
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;

private:
    void contextChanged(const QmObjectsDidChange &changes);
    void contextSaved(const QmDidSave &info);

    QPointer<QmManagedObjectContext> m_moc;
    Kind m_kind;
    QString m_uid;
};

// The application defaults observed: valueChanged follows QmDefaults::valueChanged. value() is
// the stored or registered value (invalid when neither); the typed readers of QmDefaults add
// the fallbacks.
class QmObservedDefaults : public QmObservedValues
{
    Q_OBJECT
public:
    explicit QmObservedDefaults(QmDefaults &defaults, QObject *parent = nullptr);
    QmDefaults &defaults() const { return m_defaults; }
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;

private:
    QmDefaults &m_defaults;
};
