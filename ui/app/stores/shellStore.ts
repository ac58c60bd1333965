// The frame's navigation state: the active section and the mobile section sheet.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useShellStore = defineStore('shell', () => {
  const activeParentId = ref('home')
  const mobileSheetOpen = ref(false)

  function selectParent(id: string): void {
    activeParentId.value = id
  }
  function openMobileSheet(id: string): void {
    activeParentId.value = id
    mobileSheetOpen.value = true
  }
  function closeMobileSheet(): void {
    mobileSheetOpen.value = false
  }

  return { activeParentId, mobileSheetOpen, selectParent, openMobileSheet, closeMobileSheet }
})
