/*
 * KirvoOverlayImage: checks and decodes a watermark picture the user picks. Only PNG and JPEG
 * files are taken, and only when the bytes carry the signature of the declared type; the picture
 * is kept as a data URL so that the scene document can store it.
 *
 * Classic script; sets `KirvoOverlayImage` and, where `module` exists, exports it.
 */
(function kirvoOverlayImageModule(scope) {
  'use strict';

  var LIMITS = Object.freeze({ fileBytes: 524288, dataUrlChars: 524288, pixels: 16777216, pngMinBytes: 12 });
  var PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  var JPEG_SIGNATURE = [0xff, 0xd8, 0xff];
  var TYPES = ['image/png', 'image/jpeg'];

  function startsWith(bytes, signature) {
    if (bytes.length < signature.length) return false;
    for (var i = 0; i < signature.length; i++) if (bytes[i] !== signature[i]) return false;
    return true;
  }

  /** The type the bytes really are: "image/png", "image/jpeg" or null. */
  function sniffType(bytes) {
    if (bytes.length >= LIMITS.pngMinBytes && startsWith(bytes, PNG_SIGNATURE)) return 'image/png';
    if (startsWith(bytes, JPEG_SIGNATURE)) return 'image/jpeg';
    return null;
  }

  function base64(bytes) {
    if (typeof Buffer !== 'undefined') return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
    var parts = [];
    for (var i = 0; i < bytes.length; i += 8192) parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 8192)));
    return scope.btoa(parts.join(''));
  }

  function closeImage(image) {
    try {
      if (image && typeof image.close === 'function') image.close();
    } catch (err) { /* already closed */ }
  }

  /** The page's decoder: an image bitmap, or an image element loaded from a data URL. */
  function decodeInPage(bytes, type) {
    if (typeof scope.createImageBitmap === 'function' && typeof Blob === 'function') {
      return scope.createImageBitmap(new Blob([bytes], { type: type }));
    }
    return decodeDataUrl('data:' + type + ';base64,' + base64(bytes));
  }

  /** An image element for a data URL: resolves once loaded, rejects on an error. */
  function decodeDataUrl(dataUrl) {
    return new Promise(function (resolve, reject) {
      if (typeof scope.Image !== 'function') {
        reject(new Error('no image element'));
        return;
      }
      var img = new scope.Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { reject(new Error('image error')); };
      img.src = dataUrl;
    });
  }

  function sizeOf(image) {
    if (!image) return null;
    var w = image.naturalWidth || image.width;
    var h = image.naturalHeight || image.height;
    return typeof w === 'number' && typeof h === 'number' && w > 0 && h > 0 && isFinite(w) && isFinite(h) ? { width: w, height: h } : null;
  }

  function fail(reason) {
    return { ok: false, reason: reason };
  }

  /**
   * Checks and decodes a picked file. Resolves {ok: true, image, width, height, type, dataUrl} or
   * {ok: false, reason} with reason "no-file", "image-type-unsupported", "image-unreadable",
   * "image-empty", "image-too-large", "image-format-mismatch", "image-decode-failed" or
   * "image-oversize"; a refused decoded image is closed.
   * @param {Blob|null} file a File or Blob with its declared `type`
   * @param {{decodeImage?: function(Uint8Array, string): Promise<object>}} [deps]
   */
  function decodeImageFile(file, deps) {
    var decode = deps && typeof deps.decodeImage === 'function' ? deps.decodeImage : decodeInPage;
    if (!file) return Promise.resolve(fail('no-file'));
    if (TYPES.indexOf(file.type) < 0) return Promise.resolve(fail('image-type-unsupported'));
    if (typeof file.size === 'number' && file.size > LIMITS.fileBytes) return Promise.resolve(fail('image-too-large'));
    return Promise.resolve()
      .then(function () { return file.arrayBuffer(); })
      .then(function (buffer) { return new Uint8Array(buffer); }, function () { return null; })
      .then(function (bytes) {
        if (!bytes) return fail('image-unreadable');
        if (bytes.length === 0) return fail('image-empty');
        if (bytes.length > LIMITS.fileBytes) return fail('image-too-large');
        var type = sniffType(bytes);
        if (type !== file.type) return fail('image-format-mismatch');
        return Promise.resolve()
          .then(function () { return decode(bytes, type); })
          .then(function (image) {
            var size = sizeOf(image);
            if (!size) {
              closeImage(image);
              return fail('image-decode-failed');
            }
            if (size.width * size.height > LIMITS.pixels) {
              closeImage(image);
              return fail('image-oversize');
            }
            var dataUrl = 'data:' + type + ';base64,' + base64(bytes);
            if (dataUrl.length > LIMITS.dataUrlChars) {
              closeImage(image);
              return fail('image-too-large');
            }
            return { ok: true, image: image, width: size.width, height: size.height, type: type, dataUrl: dataUrl };
          }, function () { return fail('image-decode-failed'); });
      });
  }

  var api = Object.freeze({
    LIMITS: LIMITS,
    sniffType: sniffType,
    decodeImageFile: decodeImageFile,
    decodeDataUrl: decodeDataUrl,
    closeImage: closeImage,
    sizeOf: sizeOf
  });
  scope.KirvoOverlayImage = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
