// SQL and CSV text that the database page writes itself: identifiers quoted in the session's dialect
// (backquotes on MySQL, where double quotes are string literals), cell texts, literals, CSV fields,
// the table designer's ALTER script.

/** A name as an identifier of the dialect: "na""me", or `na``me` on MySQL. */
export function quoteIdent(name: string, mysql = false): string {
  const q = mysql ? '`' : '"'
  return q + name.split(q).join(q + q) + q
}

export function cellText(value: unknown): string {
  if (value === null || value === undefined) return 'NULL'
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

export function editText(value: unknown): string {
  if (value === null || value === undefined) return ''
  return cellText(value)
}

export function sqlLiteral(value: unknown): string {
  if (value === null || value === undefined) return 'NULL'
  if (typeof value === 'number') return String(value)
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE'
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value)
  return "'" + text.split("'").join("''") + "'"
}

export function csvField(value: unknown): string {
  if (value === null || value === undefined) return ''
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value)
  if (/[",\n\r]/.test(text)) return '"' + text.split('"').join('""') + '"'
  return text
}

export function toCsv(columns: string[], rows: Record<string, unknown>[]): string {
  return [columns.join(','), ...rows.map((r) => columns.map((c) => csvField(r[c])).join(','))].join('\n')
}

export function toInserts(
  schema: string,
  table: string,
  columns: string[],
  rows: Record<string, unknown>[],
  mysql = false,
): string {
  const target = `${quoteIdent(schema, mysql)}.${quoteIdent(table, mysql)}`
  const cols = columns.map((c) => quoteIdent(c, mysql)).join(', ')
  return rows.map((r) => `INSERT INTO ${target} (${cols}) VALUES (${columns.map((c) => sqlLiteral(r[c])).join(', ')});`).join('\n')
}

/** A row of the table designer. */
export interface DesignRow {
  name: string
  dataType: string
  nullable: boolean
  default: string
  isPk: boolean
  loaded?: { name: string; dataType: string; nullable: boolean; default: string }
  isNew?: boolean
  drop?: boolean
}

const blank = (s: string) => s.trim() === ''

/** The ALTER statements that turn the loaded table into the edited one, in the order they must run. */
export function alterStatements(
  schema: string,
  currentName: string,
  newName: string,
  rows: DesignRow[],
  mysql = false,
): string[] {
  const q = (n: string) => quoteIdent(n, mysql)
  const t = `${q(schema)}.${q(currentName)}`
  const out: string[] = []
  const existing = rows.filter((r) => !r.isNew && r.loaded)
  for (const r of existing) {
    if (r.drop) continue
    const l = r.loaded!
    const col = q(l.name)
    if (!blank(r.dataType) && r.dataType !== l.dataType) {
      out.push(`ALTER TABLE ${t} ALTER COLUMN ${col} TYPE ${r.dataType} USING ${col}::${r.dataType}`)
    }
    if (r.nullable !== l.nullable) {
      out.push(`ALTER TABLE ${t} ALTER COLUMN ${col} ${r.nullable ? 'DROP NOT NULL' : 'SET NOT NULL'}`)
    }
    if (r.default !== l.default) {
      out.push(
        blank(r.default)
          ? `ALTER TABLE ${t} ALTER COLUMN ${col} DROP DEFAULT`
          : `ALTER TABLE ${t} ALTER COLUMN ${col} SET DEFAULT ${r.default}`,
      )
    }
  }
  for (const r of existing) if (r.drop) out.push(`ALTER TABLE ${t} DROP COLUMN ${q(r.loaded!.name)}`)
  for (const r of existing) {
    if (r.drop || blank(r.name) || r.name === r.loaded!.name) continue
    out.push(`ALTER TABLE ${t} RENAME COLUMN ${q(r.loaded!.name)} TO ${q(r.name)}`)
  }
  for (const r of rows) {
    if (!r.isNew || r.drop || blank(r.name) || blank(r.dataType)) continue
    let s = `ALTER TABLE ${t} ADD COLUMN ${q(r.name)} ${r.dataType}`
    if (!r.nullable) s += ' NOT NULL'
    if (!blank(r.default)) s += ` DEFAULT ${r.default}`
    out.push(s)
  }
  const renamed = newName.trim()
  if (renamed && renamed !== currentName) out.push(`ALTER TABLE ${t} RENAME TO ${q(renamed)}`)
  return out
}

/**
 * Whether the text holds a statement that changes the catalog (CREATE, ALTER, DROP or RENAME at the
 * start of a statement, comments aside). A rare false positive costs one more listing of the tables.
 */
export function changesSchema(sql: string): boolean {
  const bare = sql.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/--[^\n]*/g, ' ')
  return /(^|;)\s*(create|alter|drop|rename)\b/i.test(bare)
}
