// Anchors the library that carries the bundled scripts as Qt resources (:/scripts/<name>.bin).
int belvoraBundledScriptsAnchor = 0;
