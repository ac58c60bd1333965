// Native events: subscribe to one, or wait for its next delivery.
import { listen, type EventName, type NativeEvent, type PayloadOf, type Unlisten } from './bridge'

export { listen, type NativeEvent, type Unlisten }

/** Delivers the next occurrence of `event` once, then unsubscribes. */
export async function once<E extends EventName>(
  event: E,
  handler: (e: NativeEvent<PayloadOf<E>>) => void,
): Promise<Unlisten> {
  let off: Unlisten | null = null
  let fired = false
  off = await listen(event, (e) => {
    if (fired) return
    fired = true
    off?.()
    handler(e)
  })
  if (fired) off()
  return off
}
