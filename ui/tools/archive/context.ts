// What the archive view's tabs share: one busy flag and the view's flash.
import { ref, type Ref } from 'vue'
import type { Flash } from '../../app/util/flash'

export interface ArchiveContext {
  busy: Ref<boolean>
  flash: Flash
}

export function createArchiveContext(flash: Flash): ArchiveContext {
  return { busy: ref(false), flash }
}

/** The page that owns the archive jobs in the jobs list. */
export const ARCHIVE_PAGE = '/tools/archive'
