// The viewer page: pictures chosen or dropped are read here, decoded by the
// library compiled to WebAssembly (spectrum512.js), and drawn each on its
// own canvas of 320 x 200 at 1:1; one of them is shown enlarged.
//
// Hooks that tests and scripts rely on: input#files; select#palette (st,
// ste, auto); for each picture a canvas with data-file, data-kind and
// data-palette, or an element of class "error" with data-file and the
// library's words; window.spectrum512 (decode, its version, and the timing
// of the last pictures chosen).
'use strict';

const WIDTH = 320, HEIGHT = 200;
const PALETTES = { st: 0, ste: 1, auto: 2 };
const PALETTE_NAMES = ['st', 'ste'];
const KIND_NAMES = { 1: 'spu', 2: 'spc', 3: 'sps' };
const KIND_WORDS = { spu: 'uncompressed', spc: 'compressed', sps: 'smooshed' };
const PICTURE_NAME = /\.sp[ucs]$/i;

const gallery = document.getElementById('gallery');
const paletteChoice = document.getElementById('palette');
const zoomChoice = document.getElementById('zoom');
const aspectChoice = document.getElementById('aspect');
const large = document.getElementById('large');
const caption = document.getElementById('caption');
const hint = document.getElementById('hint');
const saveButton = document.getElementById('save');

const pictures = []; // { name, bytes or null, item, canvas or null, kind, palette, error }
let current = -1;
// The most bytes of a file a picture is read from, as the library says.
let bytesMax = 0;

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
  let zoom = Number(zoomChoice.value);
  if (zoomChoice.value === 'fit') {
    const top = large.getBoundingClientRect().top + window.scrollY;
    const room = Math.max(window.innerHeight - top - 60, HEIGHT / 2);
    zoom = Math.max(Math.min(document.getElementById('view').clientWidth / WIDTH,
                             room / (HEIGHT * aspect)), 0.25);
  }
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
  } else {
    large.hidden = true;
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
    const start = performance.now();
    const { status, value, reason } = contents[i];
    if (status === 'fulfilled') addPicture(file.name, new Uint8Array(value), null, decode);
    else addPicture(file.name, null, `the file cannot be read (${reason?.name ?? reason})`, decode);
    decoding += performance.now() - start;
  });
  if (current < 0 && pictures.length > first) select(first);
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
  const reader = entry.createReader();
  const files = [];
  return new Promise((resolve) => {
    const more = () => reader.readEntries(async (entries) => {
      if (entries.length === 0) {
        resolve(files);
        return;
      }
      entries.sort((a, b) => a.name.localeCompare(b.name));
      for (const child of entries) files.push(...await entryFiles(child, false));
      more();
    }, () => resolve(files));
    more();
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
    if (entry) files.push(...await entryFiles(entry, true));
    else if (file) files.push(file);
  }
  addFiles(files);
});
