// A top level that takes longer than the GUI thread's wait, as a large script's does on a busy machine.
var until = Date.now() + 2300;
while (Date.now() < until) {}
globalThis.syncReady = function () { return { ready: true }; };
