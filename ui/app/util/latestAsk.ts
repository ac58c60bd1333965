// Numbers the asks of one kind (a list, a folder's contents, a dialog's contents), so that an answer to an
// ask the user has since replaced (two quick actions, a folder chosen while another loads) or walked away
// from is left unshown however late it arrives.
export interface LatestAsk {
  /** A new ask: every earlier one is out of date from now on. */
  next(): number
  /** Whether `ask` is still the latest. */
  isLatest(ask: number): boolean
  /** Puts every ask so far out of date. */
  drop(): void
}

export function latestAsk(): LatestAsk {
  let last = 0
  return {
    next: () => ++last,
    isLatest: (ask) => ask === last,
    drop: () => void ++last,
  }
}
