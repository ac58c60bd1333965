/** The host part of what the user typed for a site check: no scheme, nothing from the first "/" on. */
export function siteHost(input: string): string {
  let host = input.trim()
  if (host.startsWith('http://')) host = host.slice('http://'.length)
  else if (host.startsWith('https://')) host = host.slice('https://'.length)
  const slash = host.indexOf('/')
  return slash >= 0 ? host.slice(0, slash) : host
}
