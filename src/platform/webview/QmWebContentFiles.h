#pragma once

// The files of the web application behind "app-http": a request path names a file below the
// content folder. Plain functions without the web engine; any thread.

#include <QByteArray>
#include <QString>

struct QmWebContentFile {
    enum class Status {
        Ok, // data and contentType hold the file
        NotFound, // no such file, or a path that would leave the folder (404)
        ReadError, // it exists but cannot be read as a file (a folder, no permission)
    };
    Status status = Status::NotFound;
    QByteArray data;
    QString contentType;
    QString path; // the file's path when found
};

// path: the URL's percent-decoded path ("/assets/app.js"); query, fragment, host and port play no
// part. "." and ".." components are resolved first; a result outside root is NotFound, and so is
// any component that a symbolic link would lead out of the folder.
QmWebContentFile qmWebContentFile(const QString &root, const QString &path);

// The content type of a file name by its extension: the table of the web content (html, htm, xml,
// js, mjs, css, png, jpg, jpeg, gif, svg, json, woff, woff2, ico, wasm), else the system's MIME
// database, else "application/octet-stream".
QString qmWebContentType(const QString &fileName);
