// The steps of the Android set-up dialog and the advice for phone makers whose own battery savers stop
// background apps regardless of the system permission.
import {
  androidBatteryExempted,
  androidNotifGranted,
  checkStorageAccess,
  openAndroidAppSettings,
  requestAndroidNotif,
  requestBatteryExemption,
  requestStorageAccess,
} from '../util/android'

export type StepId = 'notif' | 'storage' | 'battery' | 'oem'

export interface SetupStep {
  id: StepId
  icon: string
  title: string
  actionLabel: string
  action: () => Promise<void>
  optional: boolean
  /** Null for a step whose state cannot be read. */
  status: (() => Promise<boolean>) | null
}

export const setupSteps: readonly SetupStep[] = [
  { id: 'notif', icon: 'pi pi-bell', title: 'Bildirimler', actionLabel: 'İzin ver', action: requestAndroidNotif, optional: false, status: androidNotifGranted },
  {
    id: 'storage',
    icon: 'pi pi-folder-open',
    title: 'Tüm dosyalara erişim',
    actionLabel: 'Ayarlarda aç',
    action: requestStorageAccess,
    optional: true,
    status: checkStorageAccess,
  },
  {
    id: 'battery',
    icon: 'pi pi-bolt',
    title: 'Pil optimizasyonu muafiyeti',
    actionLabel: 'Muaf tut',
    action: requestBatteryExemption,
    optional: false,
    status: androidBatteryExempted,
  },
  { id: 'oem', icon: 'pi pi-shield', title: 'Üretici pil kısıtları', actionLabel: 'Ayarları aç', action: openAndroidAppSettings, optional: true, status: null },
]

const EXPLANATIONS: Record<Exclude<StepId, 'oem'>, string> = {
  notif:
    'Arka planda eşitleme sürerken sistem kalıcı bir "Zemlor senkron açık" bildirimi gösterir; Android 13 ve üstü bunun için izin ister. Mesaj, arkadaşlık isteği ve paylaşım bildirimleri de bu izne bağlı.',
  storage:
    'Klasör senkronu Documents, Download gibi klasörleri doğrudan okuyup yazar; Android bunun için "Tüm dosyalara erişim" ister. Senkron kullanmayacaksan bu adımı atlayabilirsin, sonra Senkron sayfasından da verilir.',
  battery:
    'Uygulamayı kapatsan bile eşitleme sürsün diye. Muafiyet yoksa sistem bir süre sonra arka plan servisini durdurur. Pil etkisi düşüktür: uygulama yalnızca dosya değişince ve dakikada bir kısa kontrolde çalışır.',
}

const OTHER_MAKERS =
  'Bazı üreticiler (Samsung, Xiaomi, Huawei, Oppo…) sistem izninden ayrı bir "uyku" listesi tutar. Uygulama ayarlarında Pil bölümünden "Sınırsız / kısıtlama yok" seçersen arka plan eşitleme kesilmez.'

interface MakerAdvice {
  names: string[]
  shown: string
  path: string
}

const MAKERS: readonly MakerAdvice[] = [
  {
    names: ['samsung'],
    shown: 'Samsung',
    path: 'Ayarlar › Pil › Arka plan kullanım sınırları › "Hiç uyutulmayan uygulamalar" listesine Zemlor\'yı ekle. "Kullanılmayan uygulamaları uyku moduna al" kapalı olsun.',
  },
  {
    names: ['xiaomi', 'redmi', 'poco'],
    shown: 'Xiaomi / MIUI',
    path: 'Ayarlar › Uygulamalar › Zemlor › "Otomatik başlat" açık, "Pil tasarrufu" › Kısıtlama yok.',
  },
  {
    names: ['huawei', 'honor'],
    shown: 'Huawei / Honor',
    path: 'Ayarlar › Pil › Uygulama başlatma › Zemlor › elle yönet: otomatik başlat, ikincil başlat, arka planda çalış açık.',
  },
  {
    names: ['oppo', 'realme', 'oneplus'],
    shown: 'Oppo / Realme / OnePlus',
    path: 'Ayarlar › Pil › Zemlor › "Arka planda çalışmaya izin ver" açık; "Otomatik başlat" açık.',
  },
  {
    names: ['vivo'],
    shown: 'Vivo',
    path: 'i Manager › Uygulama yöneticisi › Otomatik başlat › Zemlor açık; Pil › Arka planda yüksek güç tüketimi › izin ver.',
  },
]

/** The explanation of a step; the maker step depends on the (lower-cased) maker name. */
export function explanationFor(step: StepId, maker: string): string {
  if (step !== 'oem') return EXPLANATIONS[step]
  const name = maker.toLowerCase()
  const advice = MAKERS.find((m) => m.names.some((n) => name.includes(n)))
  if (!advice) return OTHER_MAKERS
  return `${advice.shown} cihazlar sistem izninden ayrı bir "uyku" listesi tutar ve uygulamayı yine de durdurabilir. ${advice.path}`
}
