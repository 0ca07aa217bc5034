/** Loads the WebAssembly; resolve it once before decode or encode. */
export function init(): Promise<void>;

export interface DecodeOptions {
  /** 'auto' (the default: as the picture asks), 'st' or 'ste'. */
  palette?: 'auto' | 'st' | 'ste';
  /** The file's name: tells the two packed kinds apart where their bytes cannot. */
  name?: string | null;
}

export interface Picture<Data> {
  width: 320;
  height: 200;
  kind: 'spu' | 'spc' | 'sps';
  palette: 'st' | 'ste';
  /** An ImageData in a browser; RGBA bytes where there is no ImageData. */
  data: Data;
}

/** Decodes a picture; throws an Error of the library's words, with code. */
export function decode(bytes: ArrayBuffer | ArrayBufferView,
                       options?: DecodeOptions): Picture<ImageData | Uint8ClampedArray>;

export interface EncodeOptions {
  kind?: 'spu' | 'spc' | 'sps';
  /** 'st' (512 colours, the default) or 'ste' (4096; not for 'sps'). */
  palette?: 'st' | 'ste';
  dither?: boolean;
  /** 0 (the default) or 1 (fastest) to 9 (best). */
  effort?: number;
  /** Every palette entry, where the Atari shows entries 0 and 15 black ('spu' only). */
  allEntries?: boolean;
}

/** Makes a picture of 320 x 200 RGBA pixels: the file's bytes. */
export function encode(rgba: ImageData | Uint8ClampedArray | Uint8Array,
                       options?: EncodeOptions): Uint8Array;

/** The library's version. */
export function version(): string;
