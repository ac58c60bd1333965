// The media plug-in notice and the state behind it.
export { sysDepsState, useSysDepsState, type SysDeps } from './sysDepsState'
export { default as SysDepsNotice } from './SysDepsNotice.vue'
