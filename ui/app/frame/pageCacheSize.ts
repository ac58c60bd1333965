/** How many visited pages the frame keeps alive. */
export const PAGE_CACHE_MAX = 30
