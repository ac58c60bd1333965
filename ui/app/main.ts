// Start-up: builds the stores, the platform and the router, then mounts. The component library serves
// the tooltips only, and comes with the first tooltip shown (components/lazyTooltip.ts). Its theme (its
// colour tokens and the tooltip's rules) is a style sheet built with the UI (scripts/themeStyleSheet.ts):
// the library is told it has none and builds nothing in the page, where resolving the preset held the
// page's one thread for 0.4-0.5 s on a busy machine.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'primeicons/primeicons.css'
import './styles/global.css'
import './components/modal.css'
import 'virtual:theme.css'
import './areas'
import App from './App.vue'
import { router } from './router'
import { initPlatform } from './platform'
import { useModulesStore } from './nav/modulesStore'
import { useAuthStore } from './auth/authStore'
import { suppressContextMenu } from './contextMenu'
import { prepareUpdateCheck } from './update/state'
import { lazyTooltip, libraryTooltip } from './components/lazyTooltip'

const app = createApp(App)
app.use(createPinia())
// The stored session's check is the signed-in start's longest wait: it begins before anything mounts.
void useAuthStore().init()
void initPlatform()
prepareUpdateCheck()
void useModulesStore().init()
app.use(router)
app.directive('tooltip', lazyTooltip(libraryTooltip(app)))
document.documentElement.classList.add('app-dark')
suppressContextMenu(document)
app.mount('#app')
