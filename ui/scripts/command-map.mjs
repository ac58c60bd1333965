// Prints the UI's command map as JSON: every name of `CommandMap` (ui/app/native/commands.ts and every
// area's augmentation of it) with the argument keys its `args` type declares, so that a test of the
// native side can hold the command table and the service table to it.
//
//   node ui/scripts/command-map.mjs
//   {"app_platform": [], "path|basename": ["path", "ext?"], "fs|write": ["<bytes>"], ...}
//
// A key is written with a trailing "?" when it is optional; a raw-bytes call's arguments are "<bytes>".
// The TypeScript checker reads the whole project, so merged declarations and type aliases count as the
// compiler sees them.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const configFile = ts.readConfigFile(path.join(uiRoot, 'tsconfig.json'), ts.sys.readFile)
if (configFile.error) throw new Error(ts.flattenDiagnosticMessageText(configFile.error.messageText, '\n'))
const config = ts.parseJsonConfigFileContent(configFile.config, ts.sys, uiRoot)
// Only the modules that declare or augment the map (and what they import) need to be read.
const files = config.fileNames.filter((f) => !f.endsWith('.test.ts') && /interface\s+CommandMap\b/.test(ts.sys.readFile(f) ?? ''))
const program = ts.createProgram(files, { ...config.options, noEmit: true })
const checker = program.getTypeChecker()

const commandsFile = program.getSourceFile(path.join(uiRoot, 'app/native/commands.ts'))
if (!commandsFile) throw new Error('ui/app/native/commands.ts is not part of the program')
const mapSymbol = checker.getSymbolAtLocation(commandsFile)?.exports?.get('CommandMap')
if (!mapSymbol) throw new Error('CommandMap not found in ui/app/native/commands.ts')
const mapType = checker.getDeclaredTypeOfSymbol(mapSymbol)

const isBytes = (type) => {
  const parts = type.isUnion() ? type.types : [type]
  return parts.some((t) => ['Uint8Array', 'ArrayBuffer', 'Blob'].includes(t.getSymbol()?.getName() ?? ''))
}

const out = {}
for (const entry of checker.getPropertiesOfType(mapType)) {
  const entryType = checker.getTypeOfSymbol(entry)
  const argsSymbol = checker.getPropertyOfType(entryType, 'args')
  if (!argsSymbol) throw new Error(`CommandMap['${entry.getName()}'] has no args`)
  const args = checker.getTypeOfSymbol(argsSymbol)
  if (args.flags & ts.TypeFlags.Void) out[entry.getName()] = []
  else if (isBytes(args)) out[entry.getName()] = ['<bytes>']
  else
    out[entry.getName()] = checker
      .getPropertiesOfType(args)
      .map((p) => p.getName() + (p.flags & ts.SymbolFlags.Optional ? '?' : ''))
}
process.stdout.write(JSON.stringify(out, null, 1) + '\n')
