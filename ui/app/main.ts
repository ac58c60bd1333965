// Start-up: builds the stores, the platform, the router and the component library, then mounts. The
// component library's theme (the colour tokens of the area views) is loaded once the first page is up:
// the sign-in page and the frame do not use it, and building its style sheet holds the page's thread
// long enough to delay the update check behind the boot screen.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import 'primeicons/primeicons.css'
import './styles/global.css'
import './components/modal.css'
import './areas'
import App from './App.vue'
import { router } from './router'
import { initPlatform } from './platform'
import { useModulesStore } from './nav/modulesStore'
import { suppressContextMenu } from './contextMenu'
import { afterFirstPage } from './frame/firstPage'
import { prepareUpdateCheck } from './update/state'

const app = createApp(App)
app.use(createPinia())
void initPlatform()
prepareUpdateCheck()
void useModulesStore().init()
app.use(router)
app.use(PrimeVue)
app.directive('tooltip', Tooltip)
document.documentElement.classList.add('app-dark')
suppressContextMenu(document)
app.mount('#app')
afterFirstPage(() => {
  void import('./theme').then(({ themePreset, themeOptions }) => {
    app.config.globalProperties.$primevue.config.theme = { preset: themePreset, options: themeOptions }
  })
})
