// The `assistantTasks` store: the assistant's scheduled tasks and the actions waiting for the user's
// approval, the runs of the tasks whose history is open, and the short text that says how an action went.
// The tasks page and the floating panel may show them at once; the state lives while one of them does
// (`attach`/`detach`). Loads overlap (a hub event reloads while the first load is on its way): only the
// load asked for last is shown, and an answer about a task or an action is applied by its id, so a list
// reloaded meanwhile gets it too.
import { defineStore } from 'pinia'
import { computed, reactive, ref } from 'vue'
import { useFlash } from '../app/util/flash'
import { emitWindowEvent } from '../app/util/events'
import { latestAsk } from '../app/util/latestAsk'
import { assistantApi, type AssistantTask, type PendingAction, type TaskRun } from './assistantApi'
import { useAssistantStore } from './assistantStore'
import { assistantPanelState } from './panelState'
import { failureText } from '../app/api/errors'

export const TASKS_FLASH_MS = 3500

const key = (id: number | string) => String(id)
const sameId = (a: { id: number | string }, b: { id: number | string }) => key(a.id) === key(b.id)
const isOpen = (a: PendingAction) => a.status === 'pending' || !a.resolvedAt

export const useAssistantTasksStore = defineStore('assistantTasks', () => {
  const tasks = ref<AssistantTask[]>([])
  const pending = ref<PendingAction[]>([])
  const loading = ref(false)
  /** Tasks (by id) and actions (by `a` and id) whose change is on its way. */
  const busy = reactive<Record<string, boolean>>({})
  /** The runs of each task whose history is open, by id; 'loading' until they come. */
  const runs = reactive<Record<string, TaskRun[] | 'loading'>>({})
  const flash = useFlash(TASKS_FLASH_MS)
  const say = (text: string) => flash.show(text)
  let asked = 0
  let viewers = 0

  const openPending = computed(() => pending.value.filter(isOpen))

  /** The floating panel's count of the actions that wait for the user. It moves only when the panel asks
   *  (`countPending`), not with the list shown here; a count the service does not answer keeps the last one. */
  const pendingCount = ref(0)
  const countAsk = latestAsk()

  /** Counts the waiting actions afresh; the count asked for last is shown, whichever answer comes last. */
  async function countPending(): Promise<void> {
    const mine = countAsk.next()
    const answer = await assistantApi.pendingActions()
    if (countAsk.isLatest(mine) && answer.ok && Array.isArray(answer.data)) pendingCount.value = answer.data.filter(isOpen).length
  }

  /** The panel goes: its count goes with it, and counts still on their way are dropped. */
  function dropPendingCount(): void {
    countAsk.drop()
    pendingCount.value = 0
  }

  async function load(): Promise<void> {
    const mine = ++asked
    loading.value = true
    const [t, p] = await Promise.all([assistantApi.tasks(), assistantApi.pendingActions()])
    if (mine !== asked) return
    tasks.value = t.ok && Array.isArray(t.data) ? t.data : []
    pending.value = p.ok && Array.isArray(p.data) ? p.data : []
    loading.value = false
  }

  /** Sets `change` on the task with `task`'s id in the list shown now. */
  function patch(task: AssistantTask, change: Partial<AssistantTask>): void {
    Object.assign(task, change)
    const shown = tasks.value.find((t) => sameId(t, task))
    if (shown) Object.assign(shown, change)
  }

  async function resolve(action: PendingAction, approve: boolean): Promise<void> {
    const k = `a${key(action.id)}`
    busy[k] = true
    const answer = approve ? await assistantApi.approveAction(action.id) : await assistantApi.rejectAction(action.id)
    busy[k] = false
    if (answer.ok) {
      pending.value = pending.value.filter((a) => !sameId(a, action))
      say(approve ? 'Onaylandı, işlem çalıştırılıyor' : 'Reddedildi')
    } else {
      say(failureText(answer, 'Yapılamadı'))
    }
  }

  async function toggle(task: AssistantTask): Promise<void> {
    const enabled = !task.enabled
    busy[key(task.id)] = true
    const answer = await assistantApi.updateTask(task.id, { enabled })
    busy[key(task.id)] = false
    if (answer.ok) {
      patch(task, { enabled })
      say(`${task.title ?? ''}${enabled ? ' açıldı' : ' kapatıldı'}`)
    } else {
      say(failureText(answer, 'Kaydedilemedi'))
    }
  }

  async function run(task: AssistantTask): Promise<void> {
    busy[key(task.id)] = true
    const answer = await assistantApi.runTask(task.id)
    busy[key(task.id)] = false
    if (answer.ok) {
      patch(task, { lastStatus: 'running' })
      say(`${task.title ?? ''} çalıştırılıyor; bitince bildirim gelir`)
    } else if (answer.status === 409) {
      say('Bu görev zaten çalışıyor')
    } else {
      say(failureText(answer, 'Çalıştırılamadı'))
    }
  }

  /** Opens a task's history (its last 20 runs), or closes it when open; closed before they come, it stays closed. */
  async function history(task: AssistantTask): Promise<void> {
    const k = key(task.id)
    if (runs[k] !== undefined) {
      delete runs[k]
      return
    }
    runs[k] = 'loading'
    const answer = await assistantApi.taskRuns(task.id, 20)
    if (runs[k] === 'loading') runs[k] = answer.ok && Array.isArray(answer.data) ? answer.data : []
  }

  async function remove(task: AssistantTask): Promise<void> {
    const answer = await assistantApi.deleteTask(task.id)
    if (answer.ok) {
      tasks.value = tasks.value.filter((t) => !sameId(t, task))
      say('Görev silindi')
    } else {
      say(failureText(answer, 'Silinemedi'))
    }
  }

  /** Shows a task's (or a run's) conversation in the assistant's panel. */
  async function openConversation(id: number | string | null | undefined): Promise<void> {
    if (id === null || id === undefined) {
      say('Bu görevin konuşması henüz yok')
      return
    }
    emitWindowEvent('assistant:open')
    assistantPanelState.open()
    if (!(await useAssistantStore().open(id))) say('Konuşma açılamadı')
  }

  /** A view begins to show the tasks: they load. */
  function attach(): void {
    viewers++
    void load()
  }

  /** A view stops showing them; the last one takes the state with it, and answers still on their way are dropped. */
  function detach(): void {
    viewers = Math.max(0, viewers - 1)
    if (viewers > 0) return
    asked++
    tasks.value = []
    pending.value = []
    loading.value = false
    for (const k of Object.keys(busy)) delete busy[k]
    for (const k of Object.keys(runs)) delete runs[k]
    flash.clear()
  }

  return {
    pendingCount,
    countPending,
    dropPendingCount,
    flashText: flash.text,
    tasks,
    pending,
    openPending,
    loading,
    busy,
    runs,
    load,
    resolve,
    toggle,
    run,
    history,
    remove,
    openConversation,
    attach,
    detach,
  }
})
