// Text on drawn PDFs: DejaVu Sans (Latin, Greek, Cyrillic and more) embedded as a subset, with Droid Sans
// Fallback for what DejaVu lacks (CJK), both taken from the system through the host. Without them the
// standard fonts draw Latin-1 (and the euro sign) and "?" for everything else.
import './polyfills.js';
import fontkit from '@cantoo/fontkit';
import { StandardFonts } from '@cantoo/pdf-lib';
import { log } from './host.js';

// Parsed once per engine: a warm engine draws many PDFs from the same faces.
const faces = {};

function systemFace(name) {
  if (Object.prototype.hasOwnProperty.call(faces, name)) return faces[name];
  let face = null;
  try {
    const bytes = typeof nativeFontData === 'function' ? nativeFontData(name) : undefined;
    if (bytes) face = { bytes: bytes, font: fontkit.create(bytes) };
  } catch (error) {
    log(2, 'font ' + name + ' unreadable: ' + String(error && error.message || error));
    face = null;
  }
  faces[name] = face;
  return face;
}

// pdf-lib asks its fontkit to parse the bytes it is given: hand back the face parsed earlier.
const cachingFontkit = {
  create: function (bytes) {
    for (const name of Object.keys(faces)) {
      const face = faces[name];
      if (face && (face.bytes === bytes || face.bytes.buffer === bytes.buffer)) return face.font;
    }
    return fontkit.create(bytes);
  },
};

// Ligatures off: a ligature glyph has no single character, so text extraction would lose it.
const FEATURES = { liga: false, clig: false, dlig: false, rlig: false };

function winAnsi(text) {
  return text.replace(/[^\x20-\x7e\xa0-\xff\u20ac]/g, '?');
}

// Line breaks and tabs become spaces; other control characters go.
function clean(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/[\t\n\r\u2028\u2029]/g, ' ')
    .replace(/[\x00-\x1f\x7f-\x9f]/g, '');
}

// The fonts of one PDF: embed(pdf) once, then width() and draw() of any text.
export function loadFonts(pdf) {
  const main = { regular: systemFace('DejaVuSans'), bold: systemFace('DejaVuSans-Bold') };
  if (!main.regular || !main.bold) {
    return Promise.all([pdf.embedFont(StandardFonts.Helvetica), pdf.embedFont(StandardFonts.HelveticaBold)])
      .then(function (fonts) { return standardWriter(fonts[0], fonts[1]); });
  }
  pdf.registerFontkit(cachingFontkit);
  return Promise.all([pdf.embedFont(main.regular.bytes, subsetOptions('BLVAAA', 'DejaVuSans')),
    pdf.embedFont(main.bold.bytes, subsetOptions('BLVAAB', 'DejaVuSans-Bold'))])
    .then(function (fonts) { return embeddedWriter(pdf, main, fonts[0], fonts[1]); });
}

// A subset's name carries a tag of six capitals and "+", as readers expect of embedded subsets.
function subsetOptions(tag, name) {
  return { subset: true, features: FEATURES, customName: tag + '+' + name };
}

function standardWriter(regular, bold) {
  const pick = function (isBold) { return isBold ? bold : regular; };
  return {
    width: function (value, size, isBold) { return pick(isBold).widthOfTextAtSize(winAnsi(clean(value)), size); },
    draw: function (page, value, x, y, size, isBold, color) {
      page.drawText(winAnsi(clean(value)), { x: x, y: y, size: size, font: pick(isBold), color: color });
    },
    prepare: function () { return Promise.resolve(); },
  };
}

function embeddedWriter(pdf, main, regular, bold) {
  let fallback; // {face, font} once a character needs it; null when there is none
  // Runs of text one font can draw: the main face where it has the glyph, else the fallback, else U+FFFD.
  const runs = function (text, isBold) {
    const out = [];
    const face = isBold ? main.bold.font : main.regular.font;
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      let which = 'main', drawn = ch;
      if (!face.hasGlyphForCodePoint(cp)) {
        if (fallback && fallback.face.font.hasGlyphForCodePoint(cp)) which = 'fallback';
        else drawn = '\ufffd';
      }
      const last = out[out.length - 1];
      if (last && last.which === which) last.text += drawn;
      else out.push({ which: which, text: drawn });
    }
    return out;
  };
  const fontOf = function (run, isBold) { return run.which === 'fallback' ? fallback.font : isBold ? bold : regular; };
  return {
    // Embeds the fallback face when any of the texts needs it; call before drawing them.
    prepare: function (texts) {
      if (fallback !== undefined) return Promise.resolve();
      const needed = texts.some(function (value) {
        for (const ch of clean(value)) if (!main.regular.font.hasGlyphForCodePoint(ch.codePointAt(0))) return true;
        return false;
      });
      if (!needed) return Promise.resolve();
      const face = systemFace('DroidSansFallbackFull');
      if (!face) { fallback = null; return Promise.resolve(); }
      return pdf.embedFont(face.bytes, subsetOptions('BLVAAC', 'DroidSansFallbackFull')).then(function (font) { fallback = { face: face, font: font }; });
    },
    width: function (value, size, isBold) {
      let w = 0;
      for (const run of runs(clean(value), isBold)) w += fontOf(run, isBold).widthOfTextAtSize(run.text, size);
      return w;
    },
    draw: function (page, value, x, y, size, isBold, color) {
      for (const run of runs(clean(value), isBold)) {
        const font = fontOf(run, isBold);
        page.drawText(run.text, { x: x, y: y, size: size, font: font, color: color });
        x += font.widthOfTextAtSize(run.text, size);
      }
    },
  };
}
