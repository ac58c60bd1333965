// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { filterSuggestions, PG_COLUMN_TYPES, MYSQL_COLUMN_TYPES, DEFAULT_VALUE_SUGGESTIONS } from './columnTypes'
import { alterStatements, cellText, csvField, editText, quoteIdent, sqlLiteral, toCsv, toInserts, type DesignRow } from './sqlText'

describe('texts the page writes', () => {
  it('quotes identifiers in the session\'s dialect', () => {
    const cases: [string, boolean, string][] = [
      ['users', false, '"users"'],
      ['a"b', false, '"a""b"'],
      ['a`b', true, '`a``b`'],
      ['a"b', true, '`a"b`'],
    ]
    for (const [name, mysql, out] of cases) expect(quoteIdent(name, mysql)).toBe(out)
  })

  it('writes cells, literals and CSV fields', () => {
    expect([cellText(null), cellText(undefined), cellText({ a: 1 }), cellText(5), cellText('x')]).toEqual(['NULL', 'NULL', '{"a":1}', '5', 'x'])
    expect([editText(null), editText([1])]).toEqual(['', '[1]'])
    const literals: [unknown, string][] = [
      [null, 'NULL'], [7, '7'], [true, 'TRUE'], [false, 'FALSE'], ["it's", "'it''s'"], [{ k: "v'" }, `'{"k":"v''"}'`],
      ['9007199254740993', "'9007199254740993'"],
    ]
    for (const [v, out] of literals) expect(sqlLiteral(v)).toBe(out)
    const fields: [unknown, string][] = [
      [null, ''], ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['two\nlines', '"two\nlines"'], ['cr\rhere', '"cr\rhere"'],
      [{ a: [1, 2] }, '"{""a"":[1,2]}"'], ['plain', 'plain'],
    ]
    for (const [v, out] of fields) expect(csvField(v)).toBe(out)
  })

  it('exports CSV with an unquoted header and INSERT lines, empty for no rows', () => {
    const rows = [{ 'a,b': 1, n: null }, { 'a,b': 'x', n: true }]
    expect(toCsv(['a,b', 'n'], rows)).toBe('a,b,n\n1,\nx,true')
    expect(toInserts('public', 'sorgu', ['a,b', 'n'], rows)).toBe(
      'INSERT INTO "public"."sorgu" ("a,b", "n") VALUES (1, NULL);\nINSERT INTO "public"."sorgu" ("a,b", "n") VALUES (\'x\', TRUE);',
    )
    expect(toInserts('db', 't', ['a'], [{ a: 1 }], true)).toBe('INSERT INTO `db`.`t` (`a`) VALUES (1);')
    expect(toInserts('s', 't', [], [])).toBe('')
  })
})

function existing(name: string, dataType: string, nullable = true, def = '', extra: Partial<DesignRow> = {}): DesignRow {
  return { name, dataType, nullable, default: def, isPk: false, loaded: { name, dataType, nullable, default: def }, ...extra }
}

describe('the edit script', () => {
  it('changes types before renames, on the old names, and adds and renames last', () => {
    const rows: DesignRow[] = [
      existing('c', 'integer', true, '', { dataType: 'bigint', name: 'd"x' }),
      existing('k', 'text', true, "'a'", { nullable: false, default: '' }),
      existing('gone', 'text', true, '', { drop: true }),
      { name: 'fresh', dataType: 'int', nullable: false, default: '0', isPk: false, isNew: true },
      { name: 'no type', dataType: ' ', nullable: true, default: '', isPk: false, isNew: true },
    ]
    expect(alterStatements('public', 't', '  t2 ', rows)).toEqual([
      'ALTER TABLE "public"."t" ALTER COLUMN "c" TYPE bigint USING "c"::bigint',
      'ALTER TABLE "public"."t" ALTER COLUMN "k" SET NOT NULL',
      'ALTER TABLE "public"."t" ALTER COLUMN "k" DROP DEFAULT',
      'ALTER TABLE "public"."t" DROP COLUMN "gone"',
      'ALTER TABLE "public"."t" RENAME COLUMN "c" TO "d""x"',
      'ALTER TABLE "public"."t" ADD COLUMN "fresh" int NOT NULL DEFAULT 0',
      'ALTER TABLE "public"."t" RENAME TO "t2"',
    ])
  })

  it('writes nothing for an unchanged table or its own name with spaces', () => {
    expect(alterStatements('public', 't', ' t ', [existing('a', 'int')])).toEqual([])
    expect(alterStatements('db', 't', 'u', [], true)).toEqual(['ALTER TABLE `db`.`t` RENAME TO `u`'])
  })
})

describe('suggestions', () => {
  it('filter by the lower-cased text in list order', () => {
    expect(filterSuggestions(PG_COLUMN_TYPES, 'VAR')).toEqual(['varchar', 'varchar(50)', 'varchar(100)', 'varchar(255)', 'varbit'])
    expect(filterSuggestions(MYSQL_COLUMN_TYPES, ' ')).toHaveLength(25)
    expect(PG_COLUMN_TYPES).toHaveLength(42)
    expect(DEFAULT_VALUE_SUGGESTIONS).toHaveLength(10)
  })
})
