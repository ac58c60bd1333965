// Numbers a list's requests so that only the answer of the latest one is taken: the storage pages ask
// for the same list again while an earlier ask is still on its way (two quick actions, a folder chosen
// while another loads), and the earlier answer must not replace the later one when it comes last.
export interface LatestAnswer {
  /** A new request's ticket. */
  ask(): number
  /** True while no request was asked after the ticket's, nor `drop` called. */
  isLatest(ticket: number): boolean
  /** Makes every answer still on its way stale. */
  drop(): void
}

export function latestAnswer(): LatestAnswer {
  let asked = 0
  return {
    ask: () => ++asked,
    isLatest: (ticket) => ticket === asked,
    drop: () => void ++asked,
  }
}
