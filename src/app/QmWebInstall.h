#pragma once

// Installs the web screens: the dashboard beside the document list (over the list's documents),
// the change history in the info sidebar, and the web application in place of the library
// window's content when the "ReplaceClassic" setting is on (see qmWebAppReplacesContent()).
void qmInstallWebScreens();
// Whether the library window shows the web application instead of its classic content.
bool qmWebAppReplacesContent();
