// The `publicProfile` store: the public profile shown at "/profile/<name>", where the signed-in visitor
// stands with that user, and the friendship changes made from it. One profile is shown at a time (the
// page asks for the one in its address each time it shows); an answer about a profile since replaced
// (going straight from one profile to another), or about its friendship, is left unshown however late
// it arrives.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { friendsApi, type FriendshipStatus } from '../app/friends/friendsApi'
import { useFriendsStore } from '../app/friends/friendsStore'
import { latestAsk } from '../app/util/latestAsk'
import { accountApi, type PublicProfile } from './accountApi'
import { failureText } from '../app/api/errors'

export type FriendshipChange = 'add' | 'cancel' | 'accept' | 'remove'

export const usePublicProfileStore = defineStore('publicProfile', () => {
  const auth = useAuthStore()
  const friends = useFriendsStore()

  const name = ref('')
  const profile = ref<PublicProfile | null>(null)
  const loading = ref(false)
  const error = ref('')
  const status = ref<FriendshipStatus | null>(null)
  const requestId = ref<number | null>(null)
  /** A friendship change is on its way. */
  const busy = ref(false)
  const actionError = ref('')
  const own = computed(() => !!auth.user && auth.user.username.toLocaleLowerCase('tr-TR') === name.value.toLocaleLowerCase('tr-TR'))

  /** One ask per profile opened: a change made from a profile belongs to it too. */
  const profileAsk = latestAsk()
  const statusAsk = latestAsk()

  async function loadStatus(): Promise<void> {
    const shown = profile.value
    if (!shown || own.value || !auth.isAuthenticated) return
    const mine = statusAsk.next()
    const r = await friendsApi.status(shown.id)
    if (!statusAsk.isLatest(mine) || !r.ok || !r.data) return
    status.value = r.data.status ?? 'none'
    requestId.value = r.data.requestId ?? null
  }

  /** Shows nothing, and drops the answers still on their way. */
  function clear(): void {
    profileAsk.drop()
    statusAsk.drop()
    name.value = ''
    profile.value = null
    loading.value = false
    error.value = ''
    status.value = null
    requestId.value = null
    busy.value = false
    actionError.value = ''
  }

  /** Shows `username`'s profile, then the friendship with them. */
  async function open(username: string): Promise<void> {
    clear()
    const mine = profileAsk.next()
    name.value = username
    loading.value = true
    const r = await accountApi.publicProfile(username)
    if (!profileAsk.isLatest(mine)) return
    loading.value = false
    if (!r.ok || !r.data) {
      error.value = !r.ok && r.status === 404 ? 'Profil bulunamadı veya gizli.' : failureText(r, 'Profil yüklenemedi')
      return
    }
    profile.value = r.data
    await loadStatus()
  }

  /** The change's call; none for a request to answer that the service has not named. */
  function callOf(change: FriendshipChange, userId: number): (() => Promise<string | null>) | null {
    const request = requestId.value
    if (change === 'add') return () => friends.sendRequest(userId)
    if (change === 'remove') return () => friends.remove(userId)
    if (request === null) return null
    return change === 'cancel' ? () => friends.cancel(request) : () => friends.accept(request)
  }

  /** Changes the friendship with the user shown; the refusal shows under the card, then the friendship is asked again. */
  async function changeFriendship(change: FriendshipChange): Promise<void> {
    const shown = profile.value
    const call = shown ? callOf(change, shown.id) : null
    if (!call) return
    const mine = profileAsk.next()
    busy.value = true
    const refused = await call()
    if (!profileAsk.isLatest(mine)) return
    actionError.value = refused ?? ''
    busy.value = false
    await loadStatus()
  }

  return { name, profile, loading, error, status, requestId, busy, actionError, own, open, changeFriendship, close: clear }
})
