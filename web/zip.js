// ZIP archives of files stored as they are (PNGs are compressed already),
// as PKWARE's APPNOTE describes them: for each file a local header and its
// bytes, then the central directory and its end record.  Names are UTF-8
// (flag bit 11); no ZIP64, so at most 65,535 files and 4 GiB.
'use strict';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// files: [{ name, bytes: Uint8Array }], names distinct; the date is the
// files' time in the archive (MS-DOS time, to two seconds).
function makeZip(files, date = new Date()) {
  const encoder = new TextEncoder();
  const time = date.getHours() << 11 | date.getMinutes() << 5 | date.getSeconds() >> 1;
  const day = Math.max(date.getFullYear() - 1980, 0) << 9 | (date.getMonth() + 1) << 5 | date.getDate();
  const entries = files.map(({ name, bytes }) => ({ name: encoder.encode(name), bytes, crc: crc32(bytes) }));
  const size = entries.reduce((sum, e) => sum + 30 + e.name.length + e.bytes.length + 46 + e.name.length, 22);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const fields = (e) => { u16(20); u16(0x0800); u16(0); u16(time); u16(day); u32(e.crc);
                          u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length); u16(0); };
  for (const e of entries) {
    e.offset = at;
    u32(0x04034B50);
    fields(e);
    out.set(e.name, at); at += e.name.length;
    out.set(e.bytes, at); at += e.bytes.length;
  }
  const directory = at;
  for (const e of entries) {
    u32(0x02014B50);
    u16(20);
    fields(e);
    u16(0); u16(0); u16(0); u32(0); u32(e.offset);
    out.set(e.name, at); at += e.name.length;
  }
  const directorySize = at - directory;
  u32(0x06054B50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(directorySize); u32(directory); u16(0);
  return out;
}
