// Qt 6.4's QJSEngine rejects an arrow function that uses `this` inside a derived class's constructor, so
// the build lowers arrows; esbuild then captures `var _this = this;` before super(), which is an error
// in any engine. This moves each such capture to just after the super(...) call that follows it.
'use strict';
const fs = require('fs');
const file = process.argv[2];
let text = fs.readFileSync(file, 'utf8');
const capture = /var (_this\d*) = this;\n(\s*)super\(/g;
let out = '';
let last = 0;
let m;
while ((m = capture.exec(text)) !== null) {
  const superStart = m.index + m[0].length - 1; // at '('
  let depth = 0;
  let i = superStart;
  for (; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')' && --depth === 0) break;
  }
  let end = text.indexOf('\n', i);
  if (end < 0) end = text.length;
  out += text.slice(last, m.index) + text.slice(m.index + m[0].length - 6, end) +
    '\n' + m[2] + 'var ' + m[1] + ' = this;';
  last = end;
  capture.lastIndex = end;
}
out += text.slice(last);
fs.writeFileSync(file, out);
