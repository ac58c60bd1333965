// The navigation the frame offers: the visible tree of the `modules` store, limited to pages that have
// a route, so the frame never shows a page that would only bounce back home.
import { computed, type ComputedRef } from 'vue'
import { useRouter } from 'vue-router'
import { areaRoutesVersion } from '../area'
import { useModulesStore } from '../nav/modulesStore'
import type { NavSection } from '../nav/navigationTree'

export function useVisibleNavigation(): ComputedRef<NavSection[]> {
  const modules = useModulesStore()
  const router = useRouter()
  return computed(() => {
    // The router's table is not reactive; an area that adds routes bumps this.
    void areaRoutesVersion.value
    return modules.visibleNavigation
      .map((section) => ({ ...section, pages: section.pages.filter((p) => router.hasRoute(p.path)) }))
      .filter((section) => section.pages.length > 0)
  })
}
