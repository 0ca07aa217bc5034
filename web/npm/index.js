// spectrum512: the Atari ST's Spectrum 512 pictures, read and made by
// libspectrum512 compiled to WebAssembly (inside spectrum512.mjs, so that
// nothing is fetched: a bundler, Node.js and a browser take it alike).
//
//   await init();
//   const { width, height, kind, palette, data } = decode(bytes, { name: 'x.spc' });
//   const file = encode(rgba, { kind: 'sps', effort: 9 });
import createModule from './spectrum512.mjs';

const PALETTES = { st: 0, ste: 1, auto: 2 };
const KINDS = { spu: 1, spc: 2, sps: 3 };
const KIND_NAMES = ['auto', 'spu', 'spc', 'sps'];
const WIDTH = 320, HEIGHT = 200;
const ENCODED_SIZE_MAX = 51206; // S512_ENCODED_SIZE_MAX

let module = null;
let starting = null;

/** Loads the WebAssembly once; every call after the first is the same promise. */
export function init() {
  starting ??= createModule().then((made) => { module = made; });
  return starting;
}

function ready() {
  if (module === null) throw new Error('spectrum512: await init() before decode or encode');
  return module;
}

function choice(value, choices, what) {
  if (!Object.hasOwn(choices, value))
    throw new TypeError(`spectrum512: ${what} '${value}' is not one of ${Object.keys(choices).join(', ')}`);
  return choices[value];
}

function libraryError(m, code) {
  const error = new Error(m.UTF8ToString(m._s512_error_text(code)));
  error.code = code;
  return error;
}

// Runs work with blocks of the module's memory, freed after.
function withMemory(m, sizes, work) {
  const blocks = sizes.map((size) => m._malloc(size));
  try {
    if (blocks.some((block) => block === 0)) throw libraryError(m, -8);
    return work(...blocks);
  } finally {
    for (const block of blocks) m._free(block);
  }
}

/**
 * Decodes a picture (an ArrayBuffer or a typed array): { width, height,
 * kind, palette, data }, data an ImageData where there is one (a browser),
 * else RGBA bytes.  options.palette: 'auto' (as the picture asks), 'st' or
 * 'ste'; options.name, the file's name, tells the packed kinds apart where
 * their bytes cannot.  Throws an Error of the library's words, with code.
 */
export function decode(bytes, { palette = 'auto', name = null } = {}) {
  const m = ready();
  const input = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
    : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const reading = choice(palette, PALETTES, 'palette');
  const nameText = name === null ? '' : String(name);
  const nameSize = m.lengthBytesUTF8(nameText) + 1;
  const rgbaSize = m._spectrum512_web_rgba_size();
  return withMemory(m, [Math.max(input.length, 1), nameSize, rgbaSize, 8],
                    (data, namePointer, rgba, read) => {
    m.HEAPU8.set(input, data);
    m.stringToUTF8(nameText, namePointer, nameSize);
    const code = m._spectrum512_web_decode(data, input.length, reading,
                                           name === null ? 0 : namePointer, rgba, read);
    if (code !== 0) throw libraryError(m, code);
    const words = new Int32Array(m.HEAPU8.buffer, read, 2);
    const pixels = new Uint8ClampedArray(m.HEAPU8.slice(rgba, rgba + rgbaSize).buffer);
    return {
      width: WIDTH, height: HEIGHT, kind: KIND_NAMES[words[0]], palette: ['st', 'ste'][words[1]],
      data: typeof ImageData === 'function' ? new ImageData(pixels, WIDTH, HEIGHT) : pixels,
    };
  });
}

/**
 * Makes a picture of 320 x 200 RGBA pixels (an ImageData, or its bytes):
 * the file's bytes, a Uint8Array, as the program makes one of an image of
 * those pixels (transparency put on black in linear light).  options:
 * kind 'spu', 'spc' or 'sps'; palette 'st' or 'ste' (not for 'sps');
 * dither (true); effort 0 (the default) or 1 to 9; allEntries ('spu' only).
 */
export function encode(rgba, { kind = 'spu', palette = 'st', dither = true, effort = 0,
                               allEntries = false } = {}) {
  const m = ready();
  const source = rgba.data ?? rgba;
  if (source.length !== WIDTH * HEIGHT * 4)
    throw new RangeError(`spectrum512: ${source.length} bytes of RGBA, not 320 x 200 x 4`);
  // (An ImageData of 400 x 160 has as many bytes.)
  if (rgba.data !== undefined && (rgba.width !== WIDTH || rgba.height !== HEIGHT))
    throw new RangeError(`spectrum512: an image of ${rgba.width} x ${rgba.height}, not 320 x 200`);
  const kindNumber = choice(kind, KINDS, 'kind');
  const paletteNumber = choice(palette, { st: 0, ste: 1 }, 'palette');
  // (A typed array would make 2.5 an effort of 2, and 2 ** 32 + 9 one of 9.)
  if (!Number.isInteger(effort) || effort < 0 || effort > 9)
    throw new RangeError(`spectrum512: effort ${effort} is not 0 (the default) or 1 to 9`);
  return withMemory(m, [WIDTH * HEIGHT * 4, 24, ENCODED_SIZE_MAX, 4],
                    (pixels, options, out, size) => {
    m.HEAPU8.set(source, pixels);
    // struct s512_encode_options: kind, palette, dither, effort, all_entries, code.
    new Int32Array(m.HEAPU8.buffer, options, 6).set(
      [kindNumber, paletteNumber, dither ? 0 : 1, effort, allEntries ? 1 : 0, 0]);
    // Made as the program makes a picture of an image of these pixels: its
    // transparency put on black in linear light (fit 0, contain, takes a
    // 320 x 200 image as it is).
    const code = m._spectrum512_web_make(pixels, WIDTH, HEIGHT, 0, options, out, size);
    if (code !== 0) throw libraryError(m, code);
    const length = new Uint32Array(m.HEAPU8.buffer, size, 1)[0];
    return m.HEAPU8.slice(out, out + length);
  });
}

/** The library's version, once init() has resolved. */
export function version() {
  const m = ready();
  return m.UTF8ToString(m._s512_version());
}
