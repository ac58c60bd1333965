// The page's entry and its composition root, the one module that puts the frame (app/) and the areas
// together: registers every area (areas.ts), then builds the stores, the platform and the router, and
// mounts. The component library serves the tooltips only, and comes with the first tooltip shown
// (app/components/lazyTooltip.ts). Its theme (its colour tokens and the tooltip's rules) is a style sheet
// built with the UI (scripts/themeStyleSheet.ts): the library is told it has none and builds nothing in
// the page, where resolving the preset held the page's one thread for 0.4-0.5 s on a busy machine.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'primeicons/primeicons.css'
import './app/styles/global.css'
import './app/components/modal.css'
import 'virtual:theme.css'
// Before the router: it builds its table from the areas registered when it loads.
import './areas'
import App from './app/App.vue'
import { router } from './app/router'
import { initPlatform } from './app/platform'
import { useModulesStore } from './app/nav/modulesStore'
import { useAuthStore } from './app/auth/authStore'
import { suppressContextMenu } from './app/contextMenu'
import { prepareUpdateCheck } from './app/update/state'
import { lazyTooltip, libraryTooltip } from './app/components/lazyTooltip'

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
