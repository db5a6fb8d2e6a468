#pragma once

// What a share hands over, sorted into slots: one slot per document that becomes one file of the
// import package. Arguments and drops are files (paths or file URLs) and links. Files are told
// apart by their content type: PDF; a mail message (stored as .eml); ".emlx" by its suffix; an XML
// e-invoice (.xml); an image (stored under its type's preferred suffix, else .tiff); http(s)
// addresses are links. Anything else
// is left out. Exactly one file beside exactly one link keeps that link as the file's source; a link
// beside several files, or links alone, give no slot.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ShareSlot {
    QString key; // a new record uid, for log lines
    QString sourcePath; // the file to copy
    QString fileExtension; // without the dot; may be empty
    std::optional<QString> url; // the paired source link
    std::optional<QString> suggestedName; // the file's name without its extension
    std::optional<QString> title; // the share's title, trimmed
};

struct ShareItem {
    enum class Kind { file, link, ignored };
    Kind kind = Kind::ignored;
    QString path; // file
    QString extension; // file
    QString url; // link
};

// One argument: a path, a file URL or a web address.
ShareItem classifyShareArgument(const QString &argument);
// The slots of one share: its items (in order), an extra source link (--url) and the title.
std::vector<ShareSlot> makeShareSlots(
    const QStringList &arguments, const std::optional<QString> &url, const std::optional<QString> &title);
