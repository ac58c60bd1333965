// The clipboard sync's native commands as the page calls them.

/** One item of the clipboard pool, as the service, the hub and the native side carry it. */
export interface ClipItem {
  id: number
  deviceId: number
  deviceName: string | null
  kind: 'text' | 'image' | 'file'
  mime: string | null
  fileName: string | null
  size: number | null
  hash: string | null
  createdAt: string | null
  text: string | null
  textTruncated: boolean | null
  blocks: string[] | null
}

/** The clipboard settings of this device. */
export interface ClipSettings {
  autoSend: boolean
  autoReceiveFrom: number[]
  maxMb: number
  sendText: boolean
  sendImage: boolean
  sendFile: boolean
}

/** Why a piece of clipboard content was not sent; limitMb 0 means its kind is switched off. */
export interface ClipSkipped {
  kind: 'text' | 'image' | 'file'
  size: number
  limitMb: number
  name: string | null
}

declare module '../app/native/commands' {
  interface CommandMap {
    clip_settings: { args: void; answer: ClipSettings }
    clip_start: { args: void; answer: null }
    clip_set_settings: {
      args: {
        autoSend: boolean
        autoReceiveFrom: number[]
        maxMb?: number | null
        sendText?: boolean | null
        sendImage?: boolean | null
        sendFile?: boolean | null
      }
      answer: ClipSettings
    }
    clip_send_now: { args: void; answer: ClipItem }
    clip_copy: { args: { item: ClipItem }; answer: null }
    clip_received: { args: { item: ClipItem }; answer: boolean }
  }
}
