// Suggestions of the table designer's type and default cells; the user may type anything else.
export const PG_COLUMN_TYPES: readonly string[] = [
  'smallint', 'integer', 'bigint', 'decimal', 'numeric', 'numeric(10,2)', 'real', 'double precision', 'money',
  'smallserial', 'serial', 'bigserial', 'text', 'varchar', 'varchar(50)', 'varchar(100)', 'varchar(255)', 'char(1)',
  'citext', 'boolean', 'date', 'time', 'timetz', 'timestamp', 'timestamptz', 'interval', 'uuid', 'json', 'jsonb', 'xml',
  'bytea', 'inet', 'cidr', 'macaddr', 'text[]', 'integer[]', 'uuid[]', 'jsonb[]', 'bit', 'varbit', 'tsvector', 'point',
]

export const MYSQL_COLUMN_TYPES: readonly string[] = [
  'int', 'int auto_increment', 'bigint', 'tinyint', 'smallint', 'mediumint', 'decimal(10,2)', 'float', 'double',
  'boolean', 'varchar(255)', 'varchar(100)', 'text', 'mediumtext', 'longtext', 'char(1)', 'date', 'datetime',
  'timestamp', 'time', 'year', 'json', 'blob', 'longblob', 'enum(...)',
]

export const DEFAULT_VALUE_SUGGESTIONS: readonly string[] = [
  'gen_random_uuid()', 'now()', 'CURRENT_TIMESTAMP', 'CURRENT_DATE', 'CURRENT_TIME', 'true', 'false', '0', "''", 'null',
]

/** The suggestions whose lower case contains the trimmed, lower-cased text; all of them for an empty text. */
export function filterSuggestions(options: readonly string[], text: string): string[] {
  const needle = text.trim().toLowerCase()
  return options.filter((o) => o.toLowerCase().includes(needle))
}
