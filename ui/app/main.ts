// Start-up: builds the theme, the stores, the platform, the router and the component library, then mounts.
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
import { themePreset, themeOptions } from './theme'
import { suppressContextMenu } from './contextMenu'

const app = createApp(App)
app.use(createPinia())
void initPlatform()
void useModulesStore().init()
app.use(router)
app.use(PrimeVue, { theme: { preset: themePreset, options: themeOptions } })
app.directive('tooltip', Tooltip)
document.documentElement.classList.add('app-dark')
suppressContextMenu(document)
app.mount('#app')
