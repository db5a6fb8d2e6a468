// Entry functions the engine tests call.
var counter = 0;
function syncObject(a, b) { return { sum: a + b, nested: { list: [1, "x", true] } }; }
function syncString() { return "text"; }
function syncNumber() { return 42; }
function syncNull() { return null; }
function syncThrow() { throw new Error("boom"); }
function syncLoop() { for (;;) {} }
function counterNext() { counter += 1; return { counter: counter }; }
function asyncResolveTwice(resolve, reject) { resolve({ n: 1 }); resolve({ n: 2 }); }
function asyncResolveThenReject(resolve, reject) { resolve({ n: 1 }); reject("no"); }
function asyncThrowAfterResolve(resolve, reject) { resolve({ n: 1 }); throw new Error("late"); }
function asyncReject(resolve, reject, why) { reject(why); }
function asyncThrow(resolve, reject) { throw new Error("early"); }
function asyncRejectedPromise(resolve, reject) { return Promise.reject(new Error("inside")); }
function asyncNever(resolve, reject) { }
function asyncLoop(resolve, reject) { for (;;) {} }
function asyncString(resolve, reject) { resolve("text"); }
function asyncNull(resolve, reject) { resolve(null); }
function asyncTimer(resolve, reject, ms) {
  setTimeout(function (v) { resolve({ after: v }); }, ms, "timer");
}
function asyncCleared(resolve, reject) {
  var id = setTimeout(function () { resolve({ fired: true }); }, 10);
  clearTimeout(id);
  setTimeout(function () { resolve({ fired: false }); }, 50);
}
function asyncPromiseJob(resolve, reject) {
  Promise.resolve(5).then(function (v) { resolve({ v: v * 2 }); });
}
function asyncEcho(resolve, reject, value) { resolve({ value: value }); }
function asyncChunks(resolve, reject, data, requests, clean) {
  var out = [];
  for (var i = 0; i < requests.length; i++) {
    var c = data.getChunk(requests[i][0], requests[i][1]);
    out.push(c === undefined ? null : c);
  }
  if (clean) data.cleanup();
  resolve({ id: data.id, size: data.size, chunks: out });
}
function logLine(level, source, message) { nativeLogInfo(level, source, message); return {}; }
