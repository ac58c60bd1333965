// The database page's client of the native database commands. Each operation resolves to the command's
// answer and rejects with its error text, unchanged.
import { invokeCommand, invokeStream } from '../app/native/bridge'
import { readQueryResult, type ResultRows } from './resultStream'

export interface TableInfo {
  schema: string
  name: string
}

export interface ColumnInfo {
  name: string
  data_type: string
  nullable: boolean
  default: string | null
  is_pk: boolean
}

export interface QueryResult {
  columns: string[]
  rows: Record<string, unknown>[]
  affected: number | null
  total: number | null
}

/** The session's transaction: whether one is open, and the text of one the server rolled back or lost. */
export interface TransactionState {
  open: boolean
  undone: string | null
}

export interface ColumnDef {
  name: string
  dataType: string
  nullable: boolean
  default: string | null
  isPk: boolean
}

/** A flattened connection profile or the new-connection form. */
export interface DbRecord {
  name?: string
  dbType?: string
  host?: string
  port?: number | string
  database?: string
  username?: string
  password?: string
}

type Session = { sessionId: string }
type At = Session & { schema: string; table: string }
type RowMap = Record<string, unknown>

declare module '../app/native/commands' {
  interface CommandMap {
    db_connect: {
      args: Session & {
        dbType?: string
        host: string
        port: number
        database: string
        username: string
        password?: string | null
      }
      answer: null
    }
    db_close: { args: Session; answer: null }
    db_transaction: { args: Session; answer: TransactionState }
    db_query: { args: Session & { sql: string }; answer: QueryResult }
    db_run_script: { args: Session & { sql: string }; answer: number }
    db_schemas: { args: Session; answer: string[] }
    db_tables: { args: Session; answer: TableInfo[] }
    db_columns: { args: At; answer: ColumnInfo[] }
    db_table_rows: { args: At & { limit: number; offset: number }; answer: QueryResult }
    db_insert: { args: At & { values: RowMap }; answer: number }
    db_update: { args: At & { pk: RowMap; pkRaw?: Record<string, string>; values: RowMap }; answer: number }
    db_delete: { args: At & { pk: RowMap; pkRaw?: Record<string, string> }; answer: number }
    db_create_table: { args: At & { columns: ColumnDef[] }; answer: null }
    db_create_schema: { args: Session & { name: string }; answer: null }
    db_create_database: { args: Session & { name: string }; answer: null }
    db_drop_schema: { args: Session & { name: string; cascade: boolean }; answer: null }
    db_drop_table: { args: At; answer: null }
  }
}

export const DB_PAGE_SIZE = 100

export const DEFAULT_PORTS: Readonly<Record<string, number>> = { postgresql: 5432, mysql: 3306, sqlserver: 1433 }

export function defaultPort(type: string): number {
  return DEFAULT_PORTS[type] ?? 5432
}

/** The record's port as a number; 5432 when it is 0 or not a number. */
export function portOf(port: unknown): number {
  const n = typeof port === 'number' ? port : Number(String(port ?? '').trim() || NaN)
  return Number.isFinite(n) && n !== 0 ? n : 5432
}

/** The `pkRaw` argument (key cells by their bytes in hex), sent only when a key cell is not text. */
const keyBytes = (pkRaw: Record<string, string> | undefined) => (pkRaw && Object.keys(pkRaw).length ? { pkRaw } : {})

export const dbApi = {
  connect: (sessionId: string, r: DbRecord) =>
    invokeCommand('db_connect', {
      sessionId,
      dbType: r.dbType || 'postgresql',
      host: r.host ?? '',
      port: portOf(r.port),
      database: r.database ?? '',
      username: r.username ?? '',
      password: r.password ? r.password : null,
    }),
  tables: (sessionId: string) => invokeCommand('db_tables', { sessionId }),
  columns: (sessionId: string, schema: string, table: string) => invokeCommand('db_columns', { sessionId, schema, table }),
  query: (sessionId: string, sql: string) => invokeCommand('db_query', { sessionId, sql }),
  /** The same answer read as it arrives; `progress` sees the rows so far (see readQueryResult). */
  queryRows: async (sessionId: string, sql: string, progress?: (partial: ResultRows) => void) =>
    readQueryResult(await invokeStream('db_query', { sessionId, sql }), progress),
  tableRows: (sessionId: string, schema: string, table: string, limit: number, offset: number) =>
    invokeCommand('db_table_rows', { sessionId, schema, table, limit, offset }),
  insert: (sessionId: string, schema: string, table: string, values: RowMap) =>
    invokeCommand('db_insert', { sessionId, schema, table, values }),
  update: (sessionId: string, schema: string, table: string, pk: RowMap, values: RowMap, pkRaw?: Record<string, string>) =>
    invokeCommand('db_update', { sessionId, schema, table, pk, ...keyBytes(pkRaw), values }),
  del: (sessionId: string, schema: string, table: string, pk: RowMap, pkRaw?: Record<string, string>) =>
    invokeCommand('db_delete', { sessionId, schema, table, pk, ...keyBytes(pkRaw) }),
  close: (sessionId: string) => invokeCommand('db_close', { sessionId }),
  transaction: (sessionId: string) => invokeCommand('db_transaction', { sessionId }),
  schemas: (sessionId: string) => invokeCommand('db_schemas', { sessionId }),
  createDatabase: (sessionId: string, name: string) => invokeCommand('db_create_database', { sessionId, name }),
  createSchema: (sessionId: string, name: string) => invokeCommand('db_create_schema', { sessionId, name }),
  createTable: (sessionId: string, schema: string, table: string, columns: ColumnDef[]) =>
    invokeCommand('db_create_table', { sessionId, schema, table, columns }),
  dropTable: (sessionId: string, schema: string, table: string) => invokeCommand('db_drop_table', { sessionId, schema, table }),
  dropSchema: (sessionId: string, name: string, cascade: boolean) =>
    invokeCommand('db_drop_schema', { sessionId, name, cascade }),
  runScript: (sessionId: string, sql: string) => invokeCommand('db_run_script', { sessionId, sql }),
}
