// The terminal's output payload is read from its JSON text into bytes: the shell's own form straight, any
// other spelling of the same JSON as JSON reads it, and what is not such a payload not at all.
import { describe, expect, it } from 'vitest'
import { readOutputPayload } from './outputPayload'

const read = (text: string) => {
  const p = readOutputPayload(text)
  return p && { sessionId: p.sessionId, bytes: [...p.bytes] }
}

describe('readOutputPayload', () => {
  it.each([
    ['the shell form', '{"session_id":"s1","data":[121,13,10]}', 's1', [121, 13, 10]],
    ['no bytes', '{"session_id":"s1","data":[]}', 's1', []],
    ['every width of number', '{"session_id":"s","data":[0,9,10,99,100,255]}', 's', [0, 9, 10, 99, 100, 255]],
    ['an id with escapes and a lookalike of the data key', String.raw`{"session_id":"a\"b\\\",\"data\":[9]","data":[1]}`, 'a"b\\","data":[9]', [1]],
    ['an id with a unicode escape', String.raw`{"session_id":"\u00e7","data":[7]}`, 'ç', [7]],
    ['spaces, as JSON allows', '{ "session_id" : "s1", "data" : [ 1 , 2 ] }', 's1', [1, 2]],
    ['the keys the other way round', '{"data":[5],"session_id":"s1"}', 's1', [5]],
  ])('%s', (_, text, sessionId, bytes) => {
    expect(read(text)).toEqual({ sessionId, bytes })
  })

  it.each([
    ['a byte past 255', '{"session_id":"s","data":[256]}'],
    ['a negative number', '{"session_id":"s","data":[-1]}'],
    ['a fraction', '{"session_id":"s","data":[1.5]}'],
    ['a leading zero', '{"session_id":"s","data":[01]}'],
    ['a text among the bytes', '{"session_id":"s","data":["a"]}'],
    ['a cut text', '{"session_id":"s","data":[1,2'],
    ['a trailing comma', '{"session_id":"s","data":[1,]}'],
    ['something after the object', '{"session_id":"s","data":[1]}x'],
    ['no id', '{"data":[1]}'],
    ['an id that is not text', '{"session_id":7,"data":[1]}'],
    ['data that is not an array', '{"session_id":"s","data":"AQI="}'],
    ['not JSON', 'y\r\n'],
  ])('refuses %s', (_, text) => {
    expect(readOutputPayload(text)).toBeNull()
  })

  it('gives each payload bytes of its own, of its size', () => {
    const first = readOutputPayload('{"session_id":"s","data":[1,2,3,4,5,6,7,8]}')
    const second = readOutputPayload('{"session_id":"s","data":[9,9]}')
    const refused = readOutputPayload('{"session_id":"s","data":[7,7,7,300]}')
    expect(refused).toBeNull()
    expect(first && [...first.bytes]).toEqual([1, 2, 3, 4, 5, 6, 7, 8])
    expect(second && [...second.bytes]).toEqual([9, 9])
    // A flood holds many payloads at once: each holds its bytes, not a buffer of the text's bound.
    expect(first?.bytes.buffer.byteLength).toBe(8)
  })

  it('reads a large payload whole and in order', () => {
    const data = Array.from({ length: 100_000 }, (_, i) => (i * 7) % 256)
    const p = readOutputPayload(JSON.stringify({ session_id: 'büyük', data }))
    expect(p?.sessionId).toBe('büyük')
    expect(p && [...p.bytes]).toEqual(data)
  })
})
