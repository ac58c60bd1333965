// The folder sync's content on the service: blocks named by their digest, nodes (one per path of a
// device's tree, keeping their id through moves), the versions a commit makes, and the change feed, an
// append-only log in which every applied change of a node is one entry with the next sequence number.
// The commit routes write here; the feed, version and download routes read from here.

import { createHash } from 'node:crypto';
import type { Service } from './service.ts';

export interface VersionRecord {
  id: number;
  nodeId: number;
  size: number;
  hash: string;
  blocks: string[];
  mtime: string | null;
  authorDeviceId: number | null;
  createdAt: string;
}

export interface NodeRecord {
  id: number;
  userId: number;
  // The device whose synced tree holds the node: the namespace of its path.
  deviceId: number;
  path: string;
  kind: 'file' | 'dir';
  versionId: number | null;
  isDeleted: boolean;
  hasConflict: boolean;
  authorDeviceId: number | null;
}

// One feed entry: the node as the change left it, with its position in the feed.
export interface FeedEntry {
  userId: number;
  id: number;
  deviceId: number;
  path: string;
  kind: string;
  versionId: number | null;
  size: number | null;
  hash: string | null;
  isDeleted: boolean;
  hasConflict: boolean;
  authorDeviceId: number | null;
  seq: number;
}

interface ContentSection {
  nextNodeId: number;
  nextVersionId: number;
  // The feed's position: the sequence number of the newest entry (0 when the feed is empty).
  seq: number;
  nodes: NodeRecord[];
  versions: VersionRecord[];
  feed: FeedEntry[];
}

export function content_section(service: Service): ContentSection {
  return service.store.section<ContentSection>('syncContent', () => ({
    nextNodeId: 1,
    nextVersionId: 1,
    seq: 0,
    nodes: [],
    versions: [],
    feed: [],
  }));
}

export const BLOCK_SIZE = 4 * 1024 * 1024;
const DIGEST = /^[0-9a-f]{64}$/;

export function sha256_hex(bytes: Buffer | Uint8Array): string {
  return createHash('sha256').update(bytes).digest('hex');
}

// Block bytes are kept by the store beside its JSON state (which holds only their names), per user, so
// that a restart with the same state folder still serves every committed block. A block is stored only
// under the digest of its bytes.
const block_kind = (userId: number): string => `blocks-${userId}`;

export function has_block(service: Service, userId: number, hash: string): boolean {
  return DIGEST.test(hash) && service.store.has_bytes(block_kind(userId), hash);
}

export function get_block(service: Service, userId: number, hash: string): Buffer | undefined {
  return DIGEST.test(hash) ? service.store.get_bytes(block_kind(userId), hash) : undefined;
}

// False when the bytes are not what the name says; nothing is stored then.
export function put_block(service: Service, userId: number, hash: string, bytes: Buffer): boolean {
  if (!DIGEST.test(hash) || sha256_hex(bytes) !== hash) return false;
  service.store.put_bytes(block_kind(userId), hash, bytes);
  return true;
}

export function find_node(service: Service, userId: number, deviceId: number, path: string): NodeRecord | undefined {
  return content_section(service).nodes.find((n) => n.userId === userId && n.deviceId === deviceId && n.path === path);
}

export function node_by_id(service: Service, userId: number, id: number): NodeRecord | undefined {
  return content_section(service).nodes.find((n) => n.userId === userId && n.id === id);
}

export function version_by_id(service: Service, id: number): VersionRecord | undefined {
  return content_section(service).versions.find((v) => v.id === id);
}

export function new_node(service: Service, fields: Omit<NodeRecord, 'id'>): NodeRecord {
  const data = content_section(service);
  const node: NodeRecord = { id: data.nextNodeId++, ...fields };
  data.nodes.push(node);
  return node;
}

export function new_version(service: Service, fields: Omit<VersionRecord, 'id' | 'createdAt'>): VersionRecord {
  const data = content_section(service);
  const version: VersionRecord = { id: data.nextVersionId++, createdAt: new Date().toISOString(), ...fields };
  data.versions.push(version);
  return version;
}

// Appends the node's present state to the feed and returns the entry; every change a commit or a test
// applies to a node goes through here, so that the feed holds them all in order.
export function record_change(service: Service, node: NodeRecord): FeedEntry {
  const data = content_section(service);
  const version = node.versionId === null ? undefined : version_by_id(service, node.versionId);
  const entry: FeedEntry = {
    userId: node.userId,
    id: node.id,
    deviceId: node.deviceId,
    path: node.path,
    kind: node.kind,
    versionId: node.versionId,
    size: version?.size ?? null,
    hash: version?.hash ?? null,
    isDeleted: node.isDeleted,
    hasConflict: node.hasConflict,
    authorDeviceId: node.authorDeviceId,
    seq: ++data.seq,
  };
  data.feed.push(entry);
  return entry;
}

// Tells the user's hub connections that the feed moved ("SyncChanged", the devices pull on it), except
// those registered as the device that made the change: it knows what it committed.
export function announce_change(service: Service, userId: number, byDeviceId: number | null): void {
  const by = byDeviceId === null ? null : String(byDeviceId);
  service.hub.push_to((c) => c.user?.id === userId && (by === null || c.attributes.agentDeviceId !== by), 'SyncChanged', []);
}

// The feed position a user's next page starts from, and the entries after `since` (at most `limit`).
export function feed_after(service: Service, userId: number, since: number, limit: number): { changes: FeedEntry[]; more: boolean; seq: number } {
  const data = content_section(service);
  const after = data.feed.filter((e) => e.userId === userId && e.seq > since);
  const changes = after.slice(0, limit);
  const seq = changes.length > 0 ? changes[changes.length - 1]!.seq : Math.max(since, data.seq);
  return { changes, more: after.length > limit, seq };
}

// The ignore lists the devices load and the page edits: the service's defaults, the user's lines for
// every device, and one device's own lines.
export const DEFAULT_IGNORE = ['.git/', '.DS_Store', 'Thumbs.db', '*.zemlor-tmp'];

// One store for what the page saves and what the devices load.
interface IgnoreSection {
  defaults: string[];
  global: Record<string, string[]>; // user id -> lines
  device: Record<string, string[]>; // device id -> lines
}

function ignore_section(service: Service): IgnoreSection {
  return service.store.section<IgnoreSection>('syncIgnore', () => ({ defaults: [...DEFAULT_IGNORE], global: {}, device: {} }));
}

export function ignore_lists(service: Service, userId: number, deviceId: number | null): { defaults: string[]; global: string[]; device: string[] } {
  const data = ignore_section(service);
  return {
    defaults: [...data.defaults],
    global: [...(data.global[String(userId)] ?? [])],
    device: deviceId === null ? [] : [...(data.device[String(deviceId)] ?? [])],
  };
}

// Without a device the user's common lines change, with one that device's own.
export function set_ignore_lines(service: Service, userId: number, deviceId: number | null, lines: string[]): void {
  const data = ignore_section(service);
  if (deviceId === null) data.global[String(userId)] = [...lines];
  else data.device[String(deviceId)] = [...lines];
}

export function set_ignore_defaults(service: Service, lines: string[]): void {
  ignore_section(service).defaults = [...lines];
}
