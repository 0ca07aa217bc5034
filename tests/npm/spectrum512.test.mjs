// The npm package as its users take it: installed from its tarball into a
// fresh folder, imported by its name, under Node's test runner.  Expected
// pixels are the program's PPM (SPUCONV), scaled to 8 bits by
// round(255 v / maxval), made RGBA.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { init, decode, encode, version } from 'spectrum512';

const { SPUCONV, EXAMPLES } = process.env;
const PICTURES = [['demo.spu', 'spu', 'st'], ['family.spc', 'spc', 'st'], ['family.sps', 'sps', 'st'],
                  ['ste.spu', 'spu', 'ste'], ['ste.spc', 'spc', 'ste']];

function programRgba(path) {
  const ppm = execFileSync(SPUCONV, ['--palette=auto', path]);
  const header = ppm.subarray(0, 20).toString('latin1').split(/\s+/);
  const maxval = Number(header[3]);
  const start = header.slice(0, 4).join(' ').length + 1;
  const rgba = new Uint8ClampedArray(320 * 200 * 4);
  for (let i = 0, o = 0; o < rgba.length; i += 3, o += 4) {
    for (let c = 0; c < 3; c++)
      rgba[o + c] = Math.floor((255 * ppm[start + i + c] + Math.floor(maxval / 2)) / maxval);
    rgba[o + 3] = 255;
  }
  return rgba;
}

await init();

test('every kind decodes to the program\'s pixels', () => {
  for (const [name, kind, palette] of PICTURES) {
    const path = join(EXAMPLES, name);
    const picture = decode(readFileSync(path), { name });
    assert.deepEqual([picture.width, picture.height, picture.kind, picture.palette],
                     [320, 200, kind, palette], name);
    assert.ok(picture.data instanceof Uint8ClampedArray, 'RGBA bytes where there is no ImageData');
    assert.ok(Buffer.from(picture.data).equals(Buffer.from(programRgba(path))), name);
  }
});

test('errors carry the library\'s words and code', () => {
  assert.throws(() => decode(new Uint8Array(0)), { message: 'not a Spectrum 512 picture', code: -10 });
  const cut = readFileSync(join(EXAMPLES, 'family.spc')).subarray(0, 1000);
  assert.throws(() => decode(cut, { name: 'cut.spc' }), { message: 'unexpected end of file', code: -1 });
  assert.throws(() => decode(cut, { palette: 'amiga' }), TypeError);
  assert.throws(() => encode(new Uint8Array(10)), RangeError);
  assert.throws(() => encode({ data: new Uint8Array(320 * 200 * 4), width: 400, height: 160 }),
                RangeError);
  const black = new Uint8Array(320 * 200 * 4);
  for (const effort of [2.5, 10, -1, 2 ** 32 + 9, NaN, '9'])
    assert.throws(() => encode(black, { effort }), RangeError, String(effort));
});

test('a picture that fits is made again exactly, in every kind', () => {
  const original = decode(readFileSync(join(EXAMPLES, 'family.spu')));
  for (const kind of ['spu', 'spc', 'sps']) {
    const file = encode(original.data, { kind });
    assert.ok(file instanceof Uint8Array);
    const again = decode(file, { name: `x.${kind}` });
    assert.equal(again.kind, kind);
    assert.ok(Buffer.from(again.data).equals(Buffer.from(original.data)), kind);
  }
  assert.equal(version(), process.env.VERSION);
});

test('an image with transparency makes the program\'s picture of it', () => {
  // Every opacity, over colours that change with it: put on black in linear
  // light, as the program puts a PAM's (not by scaling each sample).
  const rgba = new Uint8Array(320 * 200 * 4);
  for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 7 + (i >> 10)) % 256;
  const folder = mkdtempSync(join(tmpdir(), 'spectrum512-'));
  try {
    const image = join(folder, 'image.pam');
    writeFileSync(image, Buffer.concat([Buffer.from(
      'P7\nWIDTH 320\nHEIGHT 200\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'), rgba]));
    // (Dithered, as an ImageData gives them, at the highest effort.)
    for (const [dither, effort] of [[true, 9], [false, 0]]) {
      const made = join(folder, 'made.spc');
      execFileSync(SPUCONV, [`--dither=${dither ? 'diffusion' : 'none'}`,
                             ...(effort ? [`--effort=${effort}`] : []), '-o', made, image]);
      const pixels = dither ? { data: rgba, width: 320, height: 200 } : rgba;
      assert.ok(Buffer.from(encode(pixels, { kind: 'spc', dither, effort })).equals(readFileSync(made)),
                `dither ${dither}`);
    }
  } finally {
    rmSync(folder, { recursive: true });
  }
});
