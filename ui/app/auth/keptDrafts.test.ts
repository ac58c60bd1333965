import { beforeEach, describe, expect, it } from 'vitest'
import { dropDrafts, hasKeptDrafts, holdDraft, settleDraft, takeDraft, watchSignedIn } from './keptDrafts'

let who = { signedIn: true, name: 'ayse' }

beforeEach(() => {
  who = { signedIn: true, name: 'ayse' }
  watchSignedIn(() => who)
  dropDrafts()
})

describe('kept drafts', () => {
  it('lets go of a send that ended signed in, whatever its outcome', () => {
    holdDraft('notes:edit', { title: 'a' })
    settleDraft('notes:edit')
    expect(hasKeptDrafts()).toBe(false)
  })

  it('keeps a send the session ended under, and gives it back once to the same user', () => {
    holdDraft('chat:2', 'selam')
    who = { signedIn: false, name: '' }
    settleDraft('chat:2')
    expect(hasKeptDrafts()).toBe(true)
    expect(takeDraft('chat:2')).toBeUndefined()
    who = { signedIn: true, name: 'ayse' }
    expect(takeDraft('chat:2')).toBe('selam')
    expect(takeDraft('chat:2')).toBeUndefined()
  })

  it('never gives one user’s work to another, and a sign-out of the user’s own drops it all', () => {
    holdDraft('chat:2', 'selam')
    holdDraft('notes:edit', { title: 'gizli' })
    who = { signedIn: true, name: 'mehmet' }
    expect(takeDraft('chat:2')).toBeUndefined()
    dropDrafts('mehmet')
    expect(hasKeptDrafts()).toBe(false)
    holdDraft('notes:edit', { title: 'b' })
    dropDrafts()
    expect(takeDraft('notes:edit')).toBeUndefined()
  })
})
