// Saved connections and host colours, shared by the database, Redis and SSH views and the agent's
// access panel, and the opening and holding of a page's one session.
export {
  connectionProfileApi,
  connectionData,
  dbProfileApi,
  flattenProfile,
  profileHost,
  profilesOf,
  redisProfileApi,
  sshProfileApi,
  type ConnectionKind,
  type ConnectionProfile,
  type ProfileApi,
} from './profiles'
export { hostColor, hostColorPalette, hostHash, setHostColor, HOST_COLORS_KEY } from './hostColors'
export { default as SavedConnectionList } from './SavedConnectionList.vue'
export { openSession } from './openSession'
export { useConnectionSession, type ConnectionSessionOptions, type ProfileToSave } from './connectionSession'
