// The viewer page: pictures chosen or dropped are read here, decoded by the
// library compiled to WebAssembly (spectrum512.js), and drawn each on its
// own canvas of 320 x 200 at 1:1; one of them is shown enlarged.
//
// It also makes pictures of images the browser reads (PNG, JPEG, WebP,
// GIF): drawn on a canvas, their RGBA is fitted to the screen and encoded
// by the program's own code compiled in (spectrum512_web_make), so that an
// opaque image makes exactly the bytes the program makes of it.
//
// Hooks that tests and scripts rely on: input#files; select#palette (st,
// ste, auto); for each picture a canvas with data-file, data-kind and
// data-palette, or an element of class "error" with data-file and the
// library's words; input#image and canvas#made; window.spectrum512 (decode,
// make, its version, and the timing of the last pictures chosen).
'use strict';

const WIDTH = 320, HEIGHT = 200;
const PALETTES = { st: 0, ste: 1, auto: 2 };
const PALETTE_NAMES = ['st', 'ste'];
const KIND_NAMES = { 1: 'spu', 2: 'spc', 3: 'sps' };
const KIND_WORDS = { spu: 'uncompressed', spc: 'compressed', sps: 'smooshed' };
const PICTURE_NAME = /\.sp[ucs]$/i;
const MAKE_KINDS = { spu: 1, spc: 2, sps: 3 };
const FITS = { contain: 0, cover: 1, stretch: 2 };
const ENCODED_SIZE_MAX = 51206; // the library's S512_ENCODED_SIZE_MAX

const gallery = document.getElementById('gallery');
const paletteChoice = document.getElementById('palette');
const zoomChoice = document.getElementById('zoom');
const aspectChoice = document.getElementById('aspect');
const large = document.getElementById('large');
const caption = document.getElementById('caption');
const hint = document.getElementById('hint');
const saveButton = document.getElementById('save');
const clearButton = document.getElementById('clear');
const saveAllButton = document.getElementById('save-all');
const details = document.getElementById('details');
const readings = document.getElementById('readings');

const pictures = []; // { name, bytes or null, item, canvas or null, kind, palette, error }
let current = -1;
// The most bytes of a file a picture is read from, as the library says.
let bytesMax = 0;
// The module's maker of pictures, once it is loaded.
let makeImage = null;

// The decoder, and the buffers it reads from and decodes into, kept from
// one picture to the next.  A decoding's RGBA is a view of the module's
// memory, good until the next decoding (a canvas copies it at once).
const ready = createSpectrum512().then((module) => {
  const rgbaSize = module._spectrum512_web_rgba_size();
  bytesMax = module._spectrum512_web_bytes_max();
  const rgba = module._malloc(rgbaSize);
  const read = module._malloc(8);
  const nameRoom = 1024;
  const name = module._malloc(nameRoom);
  let data = 0, dataRoom = 0;
  function decode(bytes, fileName, palette) {
    if (bytes.length > dataRoom) {
      module._free(data);
      dataRoom = Math.max(bytes.length, 65536);
      data = module._malloc(dataRoom);
      if (data === 0) {
        dataRoom = 0;
        return { code: -8, text: module.UTF8ToString(module._s512_error_text(-8)) };
      }
    }
    module.HEAPU8.set(bytes, data);
    module.stringToUTF8(fileName, name, nameRoom);
    const code = module._spectrum512_web_decode(data, bytes.length, PALETTES[palette], name,
                                                rgba, read);
    if (code !== 0)
      return { code, text: module.UTF8ToString(module._s512_error_text(code)) };
    const words = new Int32Array(module.HEAPU8.buffer, read, 2);
    return {
      code,
      kind: KIND_NAMES[words[0]],
      palette: PALETTE_NAMES[words[1]],
      rgba: new Uint8ClampedArray(module.HEAPU8.buffer, rgba, rgbaSize),
    };
  }
  // Makes a picture of RGBA pixels: { code, bytes, fitted } or { code, text }.
  function make(rgba, width, height, options) {
    const size = width * height * 4;
    const image = module._malloc(size), settings = module._malloc(24);
    const out = module._malloc(ENCODED_SIZE_MAX), length = module._malloc(4);
    try {
      if (!image || !settings || !out || !length)
        return { code: -8, text: module.UTF8ToString(module._s512_error_text(-8)) };
      module.HEAPU8.set(rgba, image);
      // struct s512_encode_options: kind, palette, dither, effort, all_entries, code.
      new Int32Array(module.HEAPU8.buffer, settings, 6).set([
        MAKE_KINDS[options.kind ?? 'spu'], PALETTES[options.palette ?? 'st'],
        (options.dither ?? 'diffusion') === 'none' ? 1 : 0, Number(options.effort ?? 0), 0, 0]);
      const code = module._spectrum512_web_make(image, width, height,
                                                FITS[options.fit ?? 'contain'], settings, out,
                                                length);
      if (code !== 0) return { code, text: module.UTF8ToString(module._s512_error_text(code)) };
      const made = new Uint32Array(module.HEAPU8.buffer, length, 1)[0];
      const fitted = module._spectrum512_web_fitted();
      return { code, bytes: module.HEAPU8.slice(out, out + made),
               fitted: module.HEAPU8.slice(fitted, fitted + WIDTH * HEIGHT * 3) };
    } finally {
      for (const block of [image, settings, out, length]) module._free(block);
    }
  }
  makeImage = make;
  window.spectrum512.decode = decode;
  window.spectrum512.version = module.UTF8ToString(module._s512_version());
  return decode;
});
window.spectrum512 = { ready, timing: null };

// The saved file's name: the picture's, its extension replaced, cut to
// 200 bytes of UTF-8 at most (the browser's own suffixes while it saves
// must still fit a file system's 255).
function pngName(name) {
  const dot = name.lastIndexOf('.');
  let base = dot > 0 ? name.slice(0, dot) : name;
  const encoder = new TextEncoder();
  const most = 200 - '.png'.length;
  while (encoder.encode(base).length > most) base = [...base].slice(0, -1).join('');
  return base + '.png';
}

// Decodes a picture in the palette reading chosen, and puts what came of it
// in its gallery item.
function show(picture, decode) {
  const result = picture.bytes ? decode(picture.bytes, picture.name, paletteChoice.value)
    : { code: -1, text: picture.readError };
  const button = picture.item.querySelector('button');
  const label = button.querySelector('.read');
  button.querySelector('.picture')?.remove();
  if (result.code !== 0) {
    const error = document.createElement('div');
    error.className = 'error picture';
    error.dataset.file = picture.name;
    error.textContent = result.text;
    button.prepend(error);
    picture.canvas = null;
    picture.error = result.text;
    label.textContent = 'cannot be read';
    button.setAttribute('aria-label', `${picture.name}: ${result.text}`);
    return;
  }
  const canvas = document.createElement('canvas');
  canvas.className = 'picture';
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  canvas.dataset.file = picture.name;
  canvas.dataset.kind = result.kind;
  canvas.dataset.palette = result.palette;
  canvas.getContext('2d').putImageData(new ImageData(result.rgba, WIDTH, HEIGHT), 0, 0);
  button.prepend(canvas);
  picture.canvas = canvas;
  picture.error = null;
  picture.kind = result.kind;
  picture.palette = result.palette;
  label.textContent = `${KIND_WORDS[result.kind]}, ${result.palette.toUpperCase()} palette`;
  button.setAttribute('aria-label', `${picture.name}, ${label.textContent}`);
}

function addPicture(name, bytes, readError, decode) {
  const item = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  const nameLine = document.createElement('span');
  nameLine.className = 'name';
  nameLine.textContent = name;
  const readLine = document.createElement('span');
  readLine.className = 'read';
  button.append(nameLine, readLine);
  item.append(button);
  gallery.append(item);
  const picture = { name, bytes, readError, item };
  const index = pictures.push(picture) - 1;
  button.addEventListener('click', () => select(index));
  show(picture, decode);
}

// The enlarged view, at the size chosen.
function layout() {
  const picture = pictures[current];
  if (!picture || !picture.canvas) return;
  const aspect = aspectChoice.checked ? 1.2 : 1;
  // Never wider than the view (a phone's screen); "fit" takes the window's
  // height too, less a margin, not only what is left under the controls.
  const across = document.getElementById('view').clientWidth / WIDTH;
  let zoom = Math.min(Number(zoomChoice.value), across);
  if (zoomChoice.value === 'fit')
    zoom = Math.max(Math.min(across, (window.innerHeight - 40) / (HEIGHT * aspect)), 0.25);
  large.style.width = `${WIDTH * zoom}px`;
  large.style.height = `${HEIGHT * zoom * aspect}px`;
}

function select(index) {
  if (index < 0 || index >= pictures.length) return;
  pictures[current]?.item.querySelector('button').removeAttribute('aria-current');
  current = index;
  const picture = pictures[index];
  const button = picture.item.querySelector('button');
  button.setAttribute('aria-current', 'true');
  hint.hidden = true;
  if (picture.canvas) {
    large.hidden = false;
    large.getContext('2d').drawImage(picture.canvas, 0, 0);
    large.setAttribute('aria-label', `${picture.name}, enlarged`);
    caption.textContent = `${picture.name}: ${button.querySelector('.read').textContent}`;
    layout();
    showDetails(picture);
  } else {
    large.hidden = true;
    details.hidden = readings.hidden = true;
    caption.textContent = `${picture.name} cannot be read: ${picture.error}`;
  }
  saveButton.disabled = !picture.canvas;
}

async function addFiles(files) {
  const chosen = performance.now();
  const decode = await ready;
  // Only what a picture can need is read of each file, and each on its
  // own: one that cannot be read is told on its card, the others shown.
  const contents = await Promise.allSettled(
    files.map((file) => file.slice(0, bytesMax).arrayBuffer()));
  const first = pictures.length;
  let decoding = 0;
  files.forEach((file, i) => {
    // A file chosen again is shown once.
    const key = `${file.name}\n${file.size}\n${file.lastModified}`;
    if (pictures.some((picture) => picture.key === key)) return;
    const start = performance.now();
    const { status, value, reason } = contents[i];
    if (status === 'fulfilled') addPicture(file.name, new Uint8Array(value), null, decode);
    else addPicture(file.name, null, `the file cannot be read (${reason?.name ?? reason})`, decode);
    pictures[pictures.length - 1].key = key;
    decoding += performance.now() - start;
  });
  if (current < 0 && pictures.length > first) select(first);
  clearButton.disabled = pictures.length === 0;
  saveAllButton.disabled = !pictures.some((picture) => picture.canvas);
  // Drawn once the browser has painted the canvases.
  requestAnimationFrame(() => setTimeout(() => {
    window.spectrum512.timing = {
      pictures: files.length, milliseconds: performance.now() - chosen,
      decodingAndDrawing: decoding,
    };
  }, 0));
}

document.getElementById('files').addEventListener('change', (event) => {
  addFiles([...event.target.files]);
  event.target.value = '';
});

paletteChoice.addEventListener('change', async () => {
  const decode = await ready;
  for (const picture of pictures) show(picture, decode);
  if (current >= 0) select(current);
});
zoomChoice.addEventListener('change', layout);
aspectChoice.addEventListener('change', layout);
window.addEventListener('resize', layout);

saveButton.addEventListener('click', () => {
  const picture = pictures[current];
  if (!picture || !picture.canvas) return;
  picture.canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = pngName(picture.name);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
});

// The arrow keys move between pictures, wherever the focus is but in the
// choices, which use them for themselves.
document.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLSelectElement || event.target instanceof HTMLInputElement)
    return;
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (!step || pictures.length === 0) return;
  event.preventDefault();
  const next = Math.min(Math.max(current + step, 0), pictures.length - 1);
  select(next);
  pictures[next].item.querySelector('button').focus();
});

// Dropped files, and folders walked for their pictures.
function entryFiles(entry, top) {
  if (entry.isFile) {
    return new Promise((resolve) => entry.file(
      (file) => resolve(top || PICTURE_NAME.test(file.name) ? [file] : []), () => resolve([])));
  }
  // A folder's entries come in batches (a hundred at a time in Chromium),
  // in no order: all of them are taken before they are sorted and walked.
  const reader = entry.createReader();
  const entries = [];
  return new Promise((resolve) => {
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(entries);
      else {
        entries.push(...batch);
        more();
      }
    }, () => resolve(entries));
    more();
  }).then(async (all) => {
    all.sort((a, b) => a.name.localeCompare(b.name));
    const files = [];
    for (const child of all) files.push(...await entryFiles(child, false));
    return files;
  });
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  // (Each item's entry, or its file where the browser gives no entry, is
  // taken before the first wait: the items last only as long as the event.)
  const dropped = [...event.dataTransfer.items].filter((item) => item.kind === 'file')
    .map((item) => ({ entry: item.webkitGetAsEntry?.(), file: item.getAsFile() }));
  const files = [];
  for (const { entry, file } of dropped) {
    // An image (not a picture) dropped is made into a picture.
    if (file && file.type.startsWith('image/') && !PICTURE_NAME.test(file.name)) {
      source = file;
      remake();
      continue;
    }
    if (entry) files.push(...await entryFiles(entry, true));
    else if (file) files.push(file);
  }
  if (files.length > 0) addFiles(files);
});

clearButton.addEventListener('click', () => {
  pictures.length = 0;
  gallery.replaceChildren();
  current = -1;
  large.hidden = true;
  caption.textContent = '';
  hint.hidden = false;
  details.hidden = readings.hidden = true;
  saveButton.disabled = clearButton.disabled = saveAllButton.disabled = true;
});

// A picture's details: its kind, the reading used and its samples, the
// packed lengths, the colours each line shows; and both readings.
async function showDetails(picture) {
  const decode = await ready;
  const bytes = picture.bytes;
  const rows = [['kind', KIND_WORDS[picture.kind]],
                ['palette read as', `${picture.palette.toUpperCase()} (samples 0 to ${picture.palette === 'ste' ? 15 : 7})`]];
  if (picture.kind !== 'spu') {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    rows.push(['packed lengths', `bitmap ${view.getUint32(4)} bytes, palettes ${view.getUint32(8)} bytes`]);
  }
  const shown = {};
  for (const palette of ['st', 'ste']) {
    const result = decode(bytes, picture.name, palette);
    shown[palette] = new Uint8ClampedArray(result.rgba);
    document.getElementById(`as-${palette}`).getContext('2d')
      .putImageData(new ImageData(shown[palette], WIDTH, HEIGHT), 0, 0);
  }
  const pixels = shown[picture.palette];
  let fewest = Infinity, most = 0, total = 0;
  for (let y = 1; y < HEIGHT; y++) {
    const colours = new Set();
    for (let x = 0; x < WIDTH; x++) {
      const o = (y * WIDTH + x) * 4;
      colours.add(pixels[o] << 16 | pixels[o + 1] << 8 | pixels[o + 2]);
    }
    fewest = Math.min(fewest, colours.size);
    most = Math.max(most, colours.size);
    total += colours.size;
  }
  rows.push(['colours a line', `${fewest} to ${most}, ${(total / (HEIGHT - 1)).toFixed(1)} on average`]);
  details.replaceChildren(...rows.flatMap(([term, value]) => {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = term;
    dd.textContent = value;
    return [dt, dd];
  }));
  details.hidden = readings.hidden = false;
}

// Every picture shown, as PNGs in one ZIP (names made distinct).
saveAllButton.addEventListener('click', async () => {
  const files = [], taken = new Set();
  for (const picture of pictures) {
    if (!picture.canvas) continue;
    const blob = await new Promise((resolve) => picture.canvas.toBlob(resolve, 'image/png'));
    let name = pngName(picture.name);
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = pngName(picture.name).replace(/\.png$/, `-${n}.png`);
    taken.add(name.toLowerCase());
    files.push({ name, bytes: new Uint8Array(await blob.arrayBuffer()) });
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([makeZip(files)], { type: 'application/zip' }));
  link.download = 'spectrum512-pictures.zip';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

// Making pictures.  The browser reads the image; its pixels, as drawn on a
// canvas (exact for an opaque image), go to the module.
async function imageRgba(file) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none',
                                                 premultiplyAlpha: 'none' });
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

// Options as the program takes them: kind, palette, dither, effort, fit.
async function makePicture(file, options) {
  await ready;
  const image = await imageRgba(file);
  const result = makeImage(image.data, image.width, image.height, options);
  if (result.code !== 0) throw new Error(result.text);
  return result;
}
window.spectrum512.make = async (file, options = {}) => (await makePicture(file, options)).bytes;

const imageInput = document.getElementById('image');
const fittedCanvas = document.getElementById('fitted');
const madeCanvas = document.getElementById('made');
const madeCaption = document.getElementById('made-caption');
const saveMadeButtons = [...document.querySelectorAll('.save-made')];
const makerChoices = ['make-palette', 'dither', 'effort', 'fit'].map((id) => document.getElementById(id));
let source = null; // the image chosen

function makerOptions() {
  const [palette, dither, effort, fit] = makerChoices.map((choice) => choice.value);
  return { palette, dither, effort: Number(effort), fit };
}

function drawRgb(canvas, rgb) {
  const rgba = new Uint8ClampedArray(WIDTH * HEIGHT * 4);
  for (let i = 0, o = 0; i < rgb.length; i += 3, o += 4) {
    rgba[o] = rgb[i]; rgba[o + 1] = rgb[i + 1]; rgba[o + 2] = rgb[i + 2]; rgba[o + 3] = 255;
  }
  canvas.getContext('2d').putImageData(new ImageData(rgba, WIDTH, HEIGHT), 0, 0);
}

// The picture made, beside the image fitted to the screen, and how close it
// comes to it: the peak signal-to-noise ratio over the 199 lines shown.
async function remake() {
  if (!source) return;
  madeCaption.textContent = 'making the picture…';
  try {
    const start = performance.now();
    const options = makerOptions();
    const { bytes, fitted } = await makePicture(source, { ...options, kind: 'spu' });
    const milliseconds = performance.now() - start;
    const decode = await ready;
    const shown = decode(bytes, 'made.spu', 'auto');
    drawRgb(fittedCanvas, fitted);
    madeCanvas.getContext('2d').putImageData(new ImageData(shown.rgba, WIDTH, HEIGHT), 0, 0);
    let squares = 0;
    for (let y = 1; y < HEIGHT; y++)
      for (let x = 0; x < WIDTH; x++)
        for (let c = 0; c < 3; c++) {
          const d = fitted[(y * WIDTH + x) * 3 + c] - shown.rgba[(y * WIDTH + x) * 4 + c];
          squares += d * d;
        }
    const mse = squares / ((HEIGHT - 1) * WIDTH * 3);
    const psnr = mse === 0 ? Infinity : 10 * Math.log10(255 * 255 / mse);
    madeCaption.textContent = `the picture: ${options.palette.toUpperCase()} colours, ` +
      `${psnr === Infinity ? 'exact' : `${psnr.toFixed(2)} dB`} against the fitted image, ` +
      `made in ${Math.round(milliseconds)} ms`;
    madeCanvas.dataset.psnr = String(psnr);
    for (const button of saveMadeButtons)
      button.disabled = button.dataset.kind === 'sps' && options.palette === 'ste';
  } catch (error) {
    madeCaption.textContent = `cannot make a picture of ${source.name}: ${error.message}`;
    for (const button of saveMadeButtons) button.disabled = true;
  }
}

imageInput.addEventListener('change', () => {
  source = imageInput.files[0] ?? null;
  remake();
});
for (const choice of makerChoices) choice.addEventListener('change', remake);

for (const button of saveMadeButtons) {
  button.addEventListener('click', async () => {
    if (!source) return;
    const kind = button.dataset.kind;
    const bytes = await window.spectrum512.make(source, { ...makerOptions(), kind });
    const dot = source.name.lastIndexOf('.');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = `${dot > 0 ? source.name.slice(0, dot) : source.name}.${kind}`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  });
}