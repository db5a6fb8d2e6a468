#pragma once

// Two simulated devices on one library folder, with the sync engine running: the settings
// screens are shown on "a"; "b" stands for another device whose changes reach "a" by sync.
#include "SyncFixtures.h"

#include "library/ZEBelvoraLibrary.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "settings/library/LibrarySettingsPanes.h"
#include "settings/library/LibrarySettingsView.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The screens' texts are checked in English, whatever the machine's language.
        language = ZELocalization::language();
        ZELocalization::setLanguage(QStringLiteral("en"));
        lib = std::make_unique<SyncTestLibrary>();
        a = lib->device("a");
        ASSERT_TRUE(a->open());
    }
    void TearDown() override
    {
        view.reset();
        if (b)
            b->close();
        a->close();
        ZELocalization::setLanguage(language);
    }

    QString language;
    SettingsSchema *shared() const { return SettingsSchema::qmSingleton(a->context()); }
    LocalSchema *local() const { return LocalSchema::qmSingleton(a->context()); }

    // The settings view of device a on a tab.
    LibrarySettingsView *show(LibrarySettingsTab tab = LibrarySettingsTab::general)
    {
        view = std::make_unique<LibrarySettingsView>(a->library());
        view->selectTab(tab);
        return view.get();
    }
    template <class T>
    T *control(const QString &name) const
    {
        T *found = view && view->pane() ? view->pane()->findChild<T *>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Device b changes the shared record; a fetches it with a sync round.
    void changeOnOtherDevice(const std::function<void(SettingsSchema *)> &change)
    {
        saveAndWait(*a);
        if (!b) {
            b = lib->device("b");
            ASSERT_TRUE(b->open());
        }
        ASSERT_TRUE(b->syncNow());
        change(SettingsSchema::qmSingleton(b->context()));
        saveAndWait(*b);
        ASSERT_TRUE(a->syncNow());
        QCoreApplication::processEvents();
    }

    // Lets the context announce its changes (once per event-loop turn in the program).
    void settle() const
    {
        if (a->context())
            a->context()->processPendingChanges();
        QCoreApplication::processEvents();
    }

    // Replaces a field's text in one edit, as a paste over the selection does.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->setText(text);
        Q_EMIT field->textEdited(text);
    }

    std::unique_ptr<SyncTestLibrary> lib;
    std::shared_ptr<SimDevice> a, b;
    std::unique_ptr<LibrarySettingsView> view;
};
