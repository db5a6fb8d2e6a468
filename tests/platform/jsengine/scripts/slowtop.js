// A top level that never ends: only interrupting the engine stops it.
function asyncEcho(resolve, reject, value) { resolve({ value: value }); }
for (;;) {}
