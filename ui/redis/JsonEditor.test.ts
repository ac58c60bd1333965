import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { EditorView } from '@codemirror/view'
import JsonEditor from './JsonEditor.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('JsonEditor', () => {
  it('shows its text, takes a new text from outside and sends every edit out whole', async () => {
    const w = mount(JsonEditor, { props: { modelValue: '{"a":1}' }, attachTo: document.body })
    const view = EditorView.findFromDOM(w.element as HTMLElement)!
    expect(view.state.doc.toString()).toBe('{"a":1}')

    await w.setProps({ modelValue: '[1, 2]' })
    expect(view.state.doc.toString()).toBe('[1, 2]')
    expect(w.emitted('update:modelValue')).toEqual([['[1, 2]']])

    view.dispatch({ changes: { from: view.state.doc.length, insert: ' ' } })
    expect(w.emitted('update:modelValue')!.at(-1)).toEqual(['[1, 2] '])
    w.unmount()
    expect(document.querySelector('.cm-editor')).toBeNull()
  })
})
