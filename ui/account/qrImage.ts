// The QR symbol of a two-factor key URI, as an image data URL: the smallest version that holds the
// text at error-correction level M, 5-pixel modules and an 8-pixel margin.
import qrcode from 'qrcode-generator'

export const QR_MODULE_PX = 5
export const QR_MARGIN_PX = 8

// The library writes each character's low byte; handing it the UTF-8 bytes as characters keeps
// non-ASCII account names intact.
function utf8Chars(text: string): string {
  let out = ''
  for (const byte of new TextEncoder().encode(text)) out += String.fromCharCode(byte)
  return out
}

/** The image data URL, or null when the text cannot be drawn (too long for any version). */
export function qrDataUrl(text: string): string | null {
  try {
    const qr = qrcode(0, 'M')
    qr.addData(utf8Chars(text), 'Byte')
    qr.make()
    return qr.createDataURL(QR_MODULE_PX, QR_MARGIN_PX)
  } catch {
    return null
  }
}
